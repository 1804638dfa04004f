#include "core/fd_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <new>
#include <ctime>

#include "core/scenario_activity.hpp"

namespace scenario {
namespace {

// A descriptor left in non-blocking mode by whoever opened it: wait until it
// takes bytes again. An error or hang-up shows in the next write.
void await_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

// Whether the report's standard output may stand inside a line: set while
// a large write to it is under way, and after one that did not end a line. The
// last words of a run that cannot take the output lock start a fresh line
// only then, so that they neither land inside a line nor leave an empty one.
std::atomic<bool> g_stdout_mid_line{false};

std::atomic<std::uint64_t> g_stdout_written{0};

}  // namespace

std::uint64_t stdout_bytes_written() noexcept { return g_stdout_written.load(std::memory_order_relaxed); }

bool stdout_may_be_mid_line() noexcept { return g_stdout_mid_line.load(std::memory_order_relaxed); }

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
  const bool report_stdout = !bytes.empty() && (fd == 1 || fd == report_fd(1));
  const bool ends_a_line = !bytes.empty() && bytes.back() == '\n';
  // A write of up to PIPE_BUF bytes lands whole or not at all, and a signal
  // is taken as the call returns: until then the state before it stands.
  // A larger one may stop part way.
  if (report_stdout && bytes.size() > PIPE_BUF) g_stdout_mid_line.store(true, std::memory_order_relaxed);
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
    if (report_stdout) g_stdout_written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (report_stdout) g_stdout_mid_line.store(!ends_a_line, std::memory_order_relaxed);
  return std::nullopt;
}

std::timed_mutex& stdout_lock() {
  static auto* lock = new std::timed_mutex;  // outlives every thread
  return *lock;
}

void renew_stdout_lock() noexcept { new (&stdout_lock()) std::timed_mutex; }

namespace {

// The descriptor's file, as fstat gives it, but through the system call
// itself: the C library's fstat goes through fstatat with an empty path,
// whose lookup costs as much again, twice for every scenario. (Where the
// kernel's record is the C library's: 64-bit x86 and Arm.)
int stat_descriptor(int fd, struct stat& st) noexcept {
#if defined(SYS_fstat) && (defined(__x86_64__) || defined(__aarch64__))
  return static_cast<int>(::syscall(SYS_fstat, fd, &st));
#else
  return ::fstat(fd, &st);
#endif
}

struct ReportDescriptor {
  std::atomic<int> fd{-1};
  dev_t device = 0;
  ino_t inode = 0;
  // The scenario activity before the last check that passed.
  std::atomic<ActivityStamp> checked_at{kNoActivityStamp};
};

ReportDescriptor g_report[3];

void keep(int standard) {
  const int copy = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return;
  struct stat st {};
  if (::fstat(copy, &st) != 0) {
    ::close(copy);
    return;
  }
  g_report[standard].device = st.st_dev;
  g_report[standard].inode = st.st_ino;
  g_report[standard].fd = copy;
}

}  // namespace

void keep_report_descriptors() noexcept {
  static const bool kept = [] {
    keep(1);
    keep(2);
    return true;
  }();
  (void)kept;
}

int report_fd(int standard) noexcept {
  const int copy = g_report[standard].fd.load(std::memory_order_relaxed);
  return copy >= 0 ? copy : standard;
}

bool report_fd_intact(int standard) noexcept {
  const ReportDescriptor& d = g_report[standard];
  const int copy = d.fd.load(std::memory_order_relaxed);
  if (copy < 0) return true;
  struct stat st {};
  return stat_descriptor(copy, st) == 0 && st.st_dev == d.device && st.st_ino == d.inode;
}

int error_line_fd() noexcept { return report_fd_intact(2) ? report_fd(2) : 2; }

IoStatus check_report_fd(int standard) {
  ReportDescriptor& d = g_report[standard];
  const int copy = d.fd.load(std::memory_order_relaxed);
  if (copy < 0) return std::nullopt;
  // Only scenario code closes or replaces the copy: with none run since it
  // passed, it still does.
  if (quiet_since(d.checked_at.load(std::memory_order_relaxed))) return std::nullopt;
  const ActivityStamp stamp = scenario_activity_stamp();
  d.checked_at.store(kNoActivityStamp, std::memory_order_relaxed);
  struct stat st {};
  if (stat_descriptor(copy, st) != 0) return IoError::from_errno(errno);
  if (st.st_dev != d.device || st.st_ino != d.inode) return IoError::from_errno(EBADF);
  d.checked_at.store(stamp, std::memory_order_relaxed);
  return std::nullopt;
}

IoStatus write_to_stdout(std::string_view bytes) {
  std::lock_guard lock(stdout_lock());
  SCENARIO_TRY(check_report_fd(1));
  return write_to_fd(report_fd(1), bytes);
}

}  // namespace scenario
