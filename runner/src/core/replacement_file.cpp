#include "core/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace scenario {
namespace {

constexpr mode_t kMode = 0644;

// "/dev/stdout" and the like name a descriptor, even when it leads to a
// regular file: replacing that file would take it from under its writer.
bool names_a_descriptor(const std::string& path) { return path.starts_with("/dev/") || path.starts_with("/proc/"); }

bool written_in_place(const std::string& path, const ReportPath& at) {
  return names_a_descriptor(path) || at.kernel_link || (at.existing && !S_ISREG(at.existing->st_mode));
}

std::string hidden_sibling(const std::string& name, int attempt) {
  return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

bool cannot_create_beside(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

ReplacementFile::ReplacementFile(int fd, ReportPath at, std::string temporary)
    : fd_(fd), at_(std::move(at)), temporary_(std::move(temporary)) {
  struct stat folder {};
  if (::fstat(at_.folder.get(), &folder) == 0) {
    folder_device_ = folder.st_dev;
    folder_inode_ = folder.st_ino;
  }
}

IoResult<std::unique_ptr<ReplacementFile>> ReplacementFile::create(const std::string& path) {
  IoResult<ReportPath> resolved = resolve_report_path(path);
  if (!resolved.ok()) return resolved.error();
  ReportPath& at = resolved.value();
  const auto in_place = [&]() -> IoResult<std::unique_ptr<ReplacementFile>> {
    IoResult<int> fd = open_in_place(at, O_TRUNC);
    if (!fd.ok()) return fd.error();
    return std::unique_ptr<ReplacementFile>(new ReplacementFile(fd.value(), std::move(at), {}));
  };
  if (written_in_place(path, at)) return in_place();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = hidden_sibling(at.name, attempt);
    const int fd =
        ::openat(at.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
    if (fd >= 0) return std::unique_ptr<ReplacementFile>(new ReplacementFile(fd, std::move(at), std::move(temporary)));
    if (errno == EEXIST) continue;  // left by a killed run of the same process id
    if (cannot_create_beside(errno)) return in_place();
    return IoError::from_errno(errno);
  }
  return IoError::from_errno(EEXIST);
}

ReplacementFile::~ReplacementFile() {
  ::close(fd_);
  if (!temporary_.empty()) ::unlinkat(at_.folder.get(), temporary_.c_str(), 0);
}

IoStatus ReplacementFile::commit() {
  if (temporary_.empty()) return std::nullopt;
  // A scenario may have closed the folder's descriptor and opened something
  // else on its number: that is no place for the report.
  struct stat folder {};
  if (::fstat(at_.folder.get(), &folder) != 0 || folder.st_dev != folder_device_ || folder.st_ino != folder_inode_)
    return IoError::from_errno(EBADF);
  if (::renameat(at_.folder.get(), temporary_.c_str(), at_.folder.get(), at_.name.c_str()) != 0)
    return IoError::from_errno(errno);
  temporary_.clear();
  return std::nullopt;
}

}  // namespace scenario
