#pragma once
// The file a report path names, found as the kernel finds it, one component
// at a time, with the rule of the kernel's protected-symlinks setting
// applied whatever that setting is: in a folder that every user may write
// and that has the sticky bit (/tmp), a symbolic link is followed only when
// it belongs to the caller or to the folder's owner. Another user's link
// there could otherwise aim the report at any file the caller may write.
//
// The result holds the folder open, so the file is created and renamed
// where the path led when the run started, wherever a scenario moves the
// working folder later.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "core/file_identity.hpp"
#include "core/io_result.hpp"

namespace scenario {

// An open file descriptor, closed by its holder: only while it names the
// file it named when it was given (core/file_identity.hpp). A scenario may close
// the runner's descriptors and open files of its own that take their
// numbers; those are the scenario's, neither to write nor to close.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd);
  FileDescriptor(FileDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Whether it still names the file it named (async-signal-safe).
  bool intact() const noexcept;

 private:
  void close_if_intact() noexcept;

  int fd_ = -1;
  std::optional<FileIdentity> identity_;
};

struct ReportPath {
  FileDescriptor folder;  // the folder that holds the file, or will hold it (O_PATH)
  std::string name;       // the file's name in that folder: one component
  // The name is a link of /proc (such as /proc/self/fd/1, where /dev/stdout
  // leads): it names an open file, not a path, so only the kernel can
  // follow it.
  bool kernel_link = false;
  std::optional<struct stat> existing;  // the file there now, if any (unknown for a kernel link)
};

// Resolves `path` from the working folder of the moment. A link the rule
// refuses is a permission error whose message names the path (and the link,
// when it is not the path itself); other failures are the errors opening
// the path would give.
IoResult<ReportPath> resolve_report_path(const std::string& path);

// Opens the file for writing where `at` found it (O_CREAT, close-on-exec,
// plus `flags`), mode 0644 for a new file. A symbolic link that has taken
// the name's place since is not followed (ELOOP).
IoResult<int> open_in_place(const ReportPath& at, int flags);

}  // namespace scenario
