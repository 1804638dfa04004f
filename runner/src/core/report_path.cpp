/*
 * Resolves a report path to an open folder plus one file name, without letting the kernel follow
 * ordinary symbolic links itself. resolve_report_path keeps a queue of components and an O_PATH
 * descriptor of the folder reached so far; each step opens the next component relative to that
 * folder, and a link's target is put back on the queue. Later calls such as open_in_place work
 * relative to the folder descriptor, so they don't walk the path again. FileDescriptor closes each
 * folder and entry passed on the way.
 */
#include "core/report_path.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

namespace scenario {

// The identity is recorded only here, so `fd` must still name the intended file when it is handed
// over.
FileDescriptor::FileDescriptor(int fd) : fd_(fd), identity_(FileIdentity::of(fd)) {}

bool FileDescriptor::intact() const noexcept { return fd_ >= 0 && identity_ && identity_->named_by(fd_); }

// The number is forgotten even when it is not closed, so a second call does nothing.
void FileDescriptor::close_if_intact() noexcept {
  if (intact()) ::close(fd_);
  fd_ = -1;
}

// Without the self-check, a self-move would close the descriptor it is meant to keep.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close_if_intact();
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close_if_intact(); }

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

constexpr int kPathFlags = O_PATH | O_CLOEXEC;

// Puts the components in front of what is left: with "c" waiting, a link to "x/y" gives x, y, c.
// Empty parts and "." are dropped, so "/a//./b/" gives a, b, and the caller must note a trailing
// slash itself. ".." stays, for the kernel to resolve from the folder reached.
void push_components(std::deque<std::string>& rest, const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

IoResult<FileDescriptor> open_path(int dir, const char* name, int flags) {
  const int fd = ::openat(dir, name, kPathFlags | flags);
  if (fd < 0) return IoError::from_errno(errno);
  return FileDescriptor(fd);
}

// The kernel's protected-symlinks rule.
bool may_follow(int dir, const struct stat& link) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return false;
  // Both bits are needed: mode 1777 counts as shared, 0777 or 1755 does not.
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool on_procfs(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The empty name reads the link already held open, the same one may_follow judged, even if its
// name has been replaced since. A full buffer may mean a cut-off target, so it is an error. The
// caller takes front() and back() of the result, so an empty target must fail here.
IoResult<std::string> link_target(int link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", target, sizeof target);
  if (length < 0) return IoError::from_errno(errno);
  if (length == 0) return IoError::from_errno(ENOENT);
  if (static_cast<std::size_t>(length) == sizeof target) return IoError::from_errno(ENAMETOOLONG);
  return std::string(target, static_cast<std::size_t>(length));
}

IoError refused_link(const std::string& path, const std::string& link) {
  const std::string which = link == path ? "`" + path + "` is a symbolic link"
                                         : "`" + path + "` leads through `" + link + "`, a symbolic link";
  return IoError::permission_denied(which + " that another user owns in a world-writable sticky folder; "
                                            "it is not followed");
}

}  // namespace

IoResult<ReportPath> resolve_report_path(const std::string& path) {
  if (path.empty()) return IoError::from_errno(ENOENT);
  std::deque<std::string> rest;
  push_components(rest, path);
  // A path ending in a slash names a folder, which cannot take a report.
  bool must_be_folder = path.back() == '/';
  IoResult<FileDescriptor> start = open_path(AT_FDCWD, path.front() == '/' ? "/" : ".", O_DIRECTORY);
  if (!start.ok()) return start.error();
  FileDescriptor dir = std::move(start.value());
  // The path as walked so far, to name a refused link.
  std::string walked = path.front() == '/' ? "" : ".";
  int links = 0;
  if (rest.empty()) return IoError::from_errno(EISDIR);
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    const std::string shown = walked + "/" + name;
    IoResult<FileDescriptor> entry = open_path(dir.get(), name.c_str(), O_NOFOLLOW);
    if (!entry.ok()) {
      // A missing last component is a file still to be created, so `existing` stays empty; a
      // missing folder, or "new/", is an error.
      if (last && !must_be_folder && entry.error().os_code == ENOENT) return ReportPath{std::move(dir), name, false, {}};
      return entry.error();
    }
    struct stat info {};
    if (::fstat(entry.value().get(), &info) != 0) return IoError::from_errno(errno);
    if (S_ISLNK(info.st_mode)) {
      // Counted over the whole walk, so a link that leads to itself ends at the 41st step.
      if (++links > kMaxLinks) return IoError::from_errno(ELOOP);
      if (!may_follow(dir.get(), info)) return refused_link(path, shown);
      if (on_procfs(entry.value().get())) {
        if (last && !must_be_folder) return ReportPath{std::move(dir), name, true, {}};
        // The text of such a link need not be a path, so the kernel follows it here, without
        // O_NOFOLLOW. If it was the last component, as in "/proc/self/cwd/", the loop ends and the
        // result is EISDIR.
        IoResult<FileDescriptor> followed = open_path(dir.get(), name.c_str(), O_DIRECTORY);
        if (!followed.ok()) return followed.error();
        dir = std::move(followed.value());
        walked = shown;
        continue;
      }
      IoResult<std::string> target = link_target(entry.value().get());
      if (!target.ok()) return target.error();
      if (last && target.value().back() == '/') must_be_folder = true;
      push_components(rest, target.value());
      // A relative target goes on from `dir`, the folder that holds the link; only an absolute one
      // starts again at the root.
      if (target.value().front() == '/') {
        IoResult<FileDescriptor> root = open_path(AT_FDCWD, "/", O_DIRECTORY);
        if (!root.ok()) return root.error();
        dir = std::move(root.value());
        walked.clear();
      }
      if (rest.empty()) return IoError::from_errno(EISDIR);  // the link leads to "/" or "."
      continue;
    }
    if (last && !must_be_folder) return ReportPath{std::move(dir), name, false, info};
    if (!S_ISDIR(info.st_mode)) return IoError::from_errno(ENOTDIR);
    if (last) return IoError::from_errno(EISDIR);
    dir = std::move(entry.value());
    walked = shown;
  }
  return IoError::from_errno(EISDIR);  // the walk ended on ".."
}

// The caller owns the plain descriptor returned. A kernel link must be followed to reach its open
// file, so only then is O_NOFOLLOW left out.
IoResult<int> open_in_place(const ReportPath& at, int flags) {
  const int follow = at.kernel_link ? 0 : O_NOFOLLOW;
  const int fd = ::openat(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | follow | flags, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  return fd;
}

}  // namespace scenario
