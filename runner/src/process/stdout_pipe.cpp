#include "process/stdout_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/capture.hpp"
#include "core/fd_write.hpp"
#include "process/running_scenarios.hpp"

namespace scenario {
namespace {

std::atomic<int> g_read_fd{-1};
std::atomic<bool> g_routing{false};
bool g_console_forms_use_pipe = false;

// Exactly one scenario running: its capture takes the bytes. Otherwise
// standard error does, after a line naming those that were running.
void route(std::string_view bytes) {
  if (append_to_the_only_running_scenario(bytes)) return;
  std::string names;
  for (const std::string& name : running_scenario_names()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  std::string text = names.empty() ? "note: written to standard output outside any scenario:\n"
                                   : "note: written to standard output while these scenarios were running: " +
                                         names + "\n";
  text.append(bytes);
  if (!text.ends_with('\n')) text += '\n';
  (void)write_to_fd(error_line_fd(), text);
}

ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A scenario may close the runner's descriptors and open files that take
// their numbers: those must never get the runner's bytes nor be closed.
bool still_the_pipe(int fd, ino_t inode) {
  struct stat st {};
  return fd >= 0 && inode != 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_ino == inode;
}

}  // namespace

StdoutPipe::StdoutPipe() {
  if (report_fd(1) == 1) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  if (::pipe2(stop_fd_, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    stop_fd_[0] = stop_fd_[1] = -1;
    return;
  }
  // All set before the drainer starts, which only reads them.
  read_fd_ = fds[0];
  read_inode_ = inode_of(read_fd_);
  stop_inode_ = inode_of(stop_fd_[1]);
  try {
    drainer_ = std::thread([this] { drain(); });
  } catch (...) {
    for (const int fd : {fds[0], fds[1], stop_fd_[0], stop_fd_[1]}) ::close(fd);
    read_fd_ = stop_fd_[0] = stop_fd_[1] = -1;
    return;
  }
  g_read_fd = read_fd_;
  std::fflush(stdout);
  ::dup2(fds[1], 1);  // not close-on-exec: children write into the pipe
  ::close(fds[1]);
}

StdoutPipe::~StdoutPipe() {
  if (!drainer_.joinable()) return;
  std::fflush(stdout);
  ::dup2(report_fd(1), 1);
  const char stop = 0;
  const bool stop_intact = still_the_pipe(stop_fd_[1], stop_inode_);
  if (stop_intact) (void)::write(stop_fd_[1], &stop, 1);
  g_read_fd = -1;
  // With its descriptors closed under it the drainer has ended already.
  drainer_.join();
  if (still_the_pipe(read_fd_, read_inode_)) ::close(read_fd_);
  if (still_the_pipe(stop_fd_[0], stop_inode_)) ::close(stop_fd_[0]);
  if (stop_intact) ::close(stop_fd_[1]);
}

void StdoutPipe::drain() {
  char buffer[64 * 1024];
  bool stopping = false;
  for (;;) {
    if (!still_the_pipe(read_fd_, read_inode_) || !still_the_pipe(stop_fd_[0], stop_inode_)) return;
    pollfd entries[2] = {{read_fd_, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
    if (::poll(entries, stopping ? 1 : 2, stopping ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A descriptor closed under it: the drainer is done.
    if ((entries[0].revents | entries[1].revents) & (POLLNVAL | POLLERR)) return;
    if (!stopping && (entries[1].revents & (POLLIN | POLLHUP))) stopping = true;
    if (entries[0].revents & (POLLIN | POLLHUP)) {
      g_routing = true;
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n > 0) {
        try {
          route(std::string_view(buffer, static_cast<std::size_t>(n)));
        } catch (...) {
          // Bytes that cannot be routed are dropped: the report must go on.
        }
      }
      g_routing = false;
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
    }
    // Stopping with nothing more to read now, or the pipe's end.
    if (stopping || (entries[0].revents & POLLHUP)) return;
  }
}

void settle_stdout_pipe() noexcept {
  const int fd = g_read_fd.load();
  if (fd < 0) return;
  constexpr timespec kPause{0, 100'000};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return;
    if (waiting == 0 && !g_routing) return;
    ::nanosleep(&kPause, nullptr);
  }
}

void set_console_forms_use_stdout_pipe(bool on) noexcept { g_console_forms_use_pipe = on; }
bool console_forms_use_stdout_pipe() noexcept { return g_console_forms_use_pipe; }

}  // namespace scenario
