#include "core/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace scenario {
namespace {

constexpr mode_t kMode = 0644;

// "/dev/stdout" and the like name a descriptor, even when it leads to a
// regular file: replacing that file would take it from under its writer.
bool names_a_descriptor(const std::string& path) { return path.starts_with("/dev/") || path.starts_with("/proc/"); }

bool is_regular_or_missing(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// The file a symbolic link names, so that the link stays a link.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return path;
  return buffer;
}

std::string hidden_sibling(const std::string& path, int attempt) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

IoResult<int> open_in_place(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kMode);
  if (fd < 0) return IoError::from_errno(errno);
  return fd;
}

bool cannot_create_beside(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

IoResult<std::unique_ptr<ReplacementFile>> ReplacementFile::create(const std::string& path) {
  const auto in_place = [&]() -> IoResult<std::unique_ptr<ReplacementFile>> {
    IoResult<int> fd = open_in_place(path);
    if (!fd.ok()) return fd.error();
    return std::unique_ptr<ReplacementFile>(new ReplacementFile(fd.value(), path, {}));
  };
  if (names_a_descriptor(path) || !is_regular_or_missing(path)) return in_place();
  const std::string target = resolved(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = hidden_sibling(target, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
    if (fd >= 0) return std::unique_ptr<ReplacementFile>(new ReplacementFile(fd, target, std::move(temporary)));
    if (errno == EEXIST) continue;  // left by a killed run of the same process id
    if (cannot_create_beside(errno)) return in_place();
    return IoError::from_errno(errno);
  }
  return IoError::from_errno(EEXIST);
}

ReplacementFile::~ReplacementFile() {
  ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

IoStatus ReplacementFile::commit() {
  if (temporary_.empty()) return std::nullopt;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return IoError::from_errno(errno);
  temporary_.clear();
  return std::nullopt;
}

}  // namespace scenario
