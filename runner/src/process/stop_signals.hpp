#pragma once
// SIGTERM, SIGINT and SIGHUP during a run (a CI time-out, Ctrl-C): the
// handler only wakes a watcher thread through a pipe, and the watcher hands
// the signal to the run (or the handler hands it over itself, through a
// request that is safe in a handler), which ends its report and then dies
// by the signal. A second signal ends the process at once. Signals the
// caller left ignored stay ignored.

#include <signal.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace scenario {

// A stop request that a signal handler may make (it stores and wakes).
struct HandlerSafeStop {
  void (*request)(void* target, int signal) noexcept = nullptr;
  void* target = nullptr;
};

class StopSignalWatch {
 public:
  // `on_signal` runs on the watcher thread, once, for the first signal.
  explicit StopSignalWatch(std::function<void(int)> on_signal);
  // No watcher thread: the handler makes `stop` itself, once, for the first
  // signal.
  explicit StopSignalWatch(HandlerSafeStop stop);
  ~StopSignalWatch();  // the dispositions in force before, again
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void watch();
  void restore();
  void take_signals_on_a_thread_of_their_own();
  void stop_taking_signals();

  std::function<void(int)> on_signal_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  pthread_t watcher_{};
  // ThreadSanitizer builds only (unused, but kept, elsewhere: one layout
  // for every build).
  std::thread taker_;
  std::atomic<bool> taker_done_{false};
  [[maybe_unused]] int wake_signal_ = 0;
  bool alone_ = false;  // no watcher: the handler ends the run itself
  bool direct_ = false;  // no watcher: the handler requests the stop itself
  [[maybe_unused]] sigset_t main_mask_{};
};

// In a forked child: the dispositions and the mask in force before the
// watch, again.
void stop_signals_step_aside() noexcept;

// The first signal of the latest watch, if one came, also one that came
// while the watch ended.
std::optional<int> stop_signal_received();

// Ends the process by `signal` with its default disposition, after
// flushing standard output.
[[noreturn]] void end_by_signal(int signal);

}  // namespace scenario
