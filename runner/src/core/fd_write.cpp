#include "core/fd_write.hpp"

#include <unistd.h>

#include <cerrno>

namespace scenario {

IoStatus write_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError{IoError::Kind::Other, 0, "failed to write whole buffer"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::timed_mutex& stdout_lock() {
  static auto* lock = new std::timed_mutex;  // outlives every thread
  return *lock;
}

IoStatus write_to_stdout(std::string_view bytes) {
  std::lock_guard lock(stdout_lock());
  return write_to_fd(1, bytes);
}

}  // namespace scenario
