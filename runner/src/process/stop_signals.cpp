#include "process/stop_signals.hpp"

#include "process/end_mid_run.hpp"
#include "process/exit_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace scenario {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct sigaction g_previous[std::size(kStopSignals)];
bool g_installed[std::size(kStopSignals)];
std::atomic<int> g_wake_fd{-1};
// The pipe's inode: a scenario may close the runner's descriptors and open
// files that take their numbers, which must never get the runner's bytes.
std::atomic<ino_t> g_pipe_inode{0};

bool still_the_pipe(int fd) noexcept {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_ino == g_pipe_inode.load();
}
std::atomic<int> g_received{0};
std::atomic<bool> g_watching{false};
// The stop a handler requests itself, in a watch without a watcher thread.
std::atomic<void (*)(void*, int) noexcept> g_direct_request{nullptr};
std::atomic<void*> g_direct_target{nullptr};

void default_disposition(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Async-signal-safe: the default disposition, unblocked, then the signal.
void raise_with_default(int signal) noexcept {
  default_disposition(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

void on_stop_signal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  if (!in_runner_process()) {
    // A child that no fork handler reached (vfork, clone): as by default.
    raise_with_default(signal);
  } else if (g_received.compare_exchange_strong(none, signal)) {
    const auto byte = static_cast<unsigned char>(signal);
    if (const auto request = g_direct_request.load()) request(g_direct_target.load(), signal);
    else if (still_the_pipe(g_wake_fd)) (void)::write(g_wake_fd, &byte, 1);
  } else {
    // The second one: delivered again when the handler returns, by default.
    end_mid_run({.kind = Ending::Kind::SecondStop, .signal = signal});
    raise_with_default(signal);
  }
  errno = saved_errno;
}

// With no watcher (no thread could be made for it), the handler ends the
// run itself, as a crash does: the running scenarios' output and their
// stop, the naming line, then death by the signal.
void on_stop_signal_alone(int signal) {
  int none = 0;
  if (in_runner_process() && g_received.compare_exchange_strong(none, signal))
    end_mid_run({.kind = Ending::Kind::Stop, .signal = signal});
  else if (in_runner_process())
    end_mid_run({.kind = Ending::Kind::SecondStop, .signal = signal});
  raise_with_default(signal);
}

void install_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    g_installed[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0 || g_previous[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  g_received = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    install_handlers(&on_stop_signal_alone);
    alone_ = true;
    g_watching = true;
    return;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  struct stat pipe_stat {};
  if (::fstat(write_fd_, &pipe_stat) == 0) g_pipe_inode = pipe_stat.st_ino;
  (void)::fcntl(write_fd_, F_SETFL, O_NONBLOCK);  // the handler never waits
  // The watcher never takes the signals itself: a handler interrupting its
  // read could be put off until the read returns, which it then never does.
  sigset_t stop_set;
  sigset_t previous_mask;
  sigemptyset(&stop_set);
  for (const int s : kStopSignals) sigaddset(&stop_set, s);
  ::pthread_sigmask(SIG_BLOCK, &stop_set, &previous_mask);
  // A plain pthread: std::thread frees its start state on the new thread,
  // whose first free costs it an arena of the C library's, at every start.
  const auto start = [](void* self) -> void* {
    static_cast<StopSignalWatch*>(self)->watch();
    return nullptr;
  };
  // It reads one byte at a time and calls a small function: a small stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  (void)pthread_attr_setstacksize(&attr, std::max<std::size_t>(PTHREAD_STACK_MIN, 64 * 1024));
  const int created = ::pthread_create(&watcher_, &attr, start, this);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::close(read_fd_);
    ::close(write_fd_);
    read_fd_ = write_fd_ = -1;
    install_handlers(&on_stop_signal_alone);
    alone_ = true;
    g_watching = true;
    return;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  g_wake_fd = write_fd_;
  install_handlers(&on_stop_signal);
  g_watching = true;
  take_signals_on_a_thread_of_their_own();
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer puts off a signal handler on a thread that is not in a
// call it knows may block, and the thread (a hanging scenario, or the main
// thread between two waits inside one condition-variable wait) may never
// make one. So there no thread takes the signals through the handler: the
// main thread blocks them, every thread it starts inherits that, and one
// thread of the runner takes them with sigwaitinfo. Elsewhere the handler
// runs wherever the signal lands: a program a scenario starts must not
// inherit blocked signals.
void StopSignalWatch::take_signals_on_a_thread_of_their_own() {
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (g_installed[i]) {
      sigaddset(&stop_set, kStopSignals[i]);
      wake_signal_ = kStopSignals[i];
    }
  if (wake_signal_ == 0) return;
  ::pthread_sigmask(SIG_BLOCK, &stop_set, &main_mask_);
  taker_ = std::thread([this, stop_set] {
    for (;;) {
      const int signal = ::sigwaitinfo(&stop_set, nullptr);
      if (signal < 0 && errno == EINTR) continue;
      if (signal < 0 || taker_done_) return;
      on_stop_signal(signal);
    }
  });
}

void StopSignalWatch::stop_taking_signals() {
  if (wake_signal_ == 0) return;
  taker_done_ = true;
  ::pthread_kill(taker_.native_handle(), wake_signal_);
  taker_.join();
  ::pthread_sigmask(SIG_SETMASK, &main_mask_, nullptr);
}
#else
void StopSignalWatch::take_signals_on_a_thread_of_their_own() {}
void StopSignalWatch::stop_taking_signals() {}
#endif

StopSignalWatch::StopSignalWatch(HandlerSafeStop stop) : direct_(true) {
  g_received = 0;
  g_direct_target = stop.target;
  g_direct_request = stop.request;
  install_handlers(&on_stop_signal);
  g_watching = true;
  take_signals_on_a_thread_of_their_own();
}

StopSignalWatch::~StopSignalWatch() {
  if (alone_) restore();
  if (direct_) {
    stop_taking_signals();
    restore();
    g_direct_request = nullptr;
  }
  if (write_fd_ < 0) return;
  stop_taking_signals();
  restore();
  // Descriptors a scenario closed (and whose numbers files of its own may
  // have taken) are neither written nor closed: with its write end gone the
  // watcher reads the end of the pipe.
  const bool writer = still_the_pipe(write_fd_);
  const bool reader = still_the_pipe(read_fd_);
  const unsigned char quit = 0;
  while (writer && ::write(write_fd_, &quit, 1) < 0 && errno == EINTR) {
  }
  g_wake_fd = -1;
  if (writer) ::close(write_fd_);
  ::pthread_join(watcher_, nullptr);
  if (reader) ::close(read_fd_);
}

std::optional<int> stop_signal_received() {
  const int signal = g_received;
  if (signal == 0) return std::nullopt;
  return signal;
}

void StopSignalWatch::watch() {
  bool told = false;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (!told) on_signal_(byte);
    told = true;
  }
}

void StopSignalWatch::restore() {
  g_watching = false;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (g_installed[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

void stop_signals_step_aside() noexcept {
  if (!g_watching.exchange(false)) return;
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    if (g_installed[i]) {
      ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
      sigaddset(&stop_set, kStopSignals[i]);
    }
  // Blocked by the run's threads in some builds; a plain program's are not.
  ::pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
}

void end_by_signal(int signal) {
  end_mid_run({.kind = Ending::Kind::StopReported, .signal = signal});
  raise_with_default(signal);
  exit_now(128 + signal);
}

}  // namespace scenario
