#include "core/fd_write.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <ctime>

namespace scenario {
namespace {

// A descriptor left in non-blocking mode by whoever opened it: wait until it
// takes bytes again. An error or hang-up shows in the next write.
void await_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void discard_pending_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  if (sigismember(&current, SIGPIPE) != 1) return;
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  const timespec no_wait{0, 0};
  while (::sigtimedwait(&set, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
}

IoStatus write_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        await_writable(fd);
        continue;
      }
      const int error = errno;
      if (error == EPIPE) discard_pending_sigpipe();
      return IoError::from_errno(error);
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

void renew_stdout_lock() noexcept { new (&stdout_lock()) std::timed_mutex; }

IoStatus write_to_stdout(std::string_view bytes) {
  std::lock_guard lock(stdout_lock());
  return write_to_fd(1, bytes);
}

}  // namespace scenario
