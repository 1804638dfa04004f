#pragma once
// The runner's thread facility. Every thread a scenario starts (with
// std::thread, std::async, a library's own threads, or spawn_thread) begins
// with that scenario's output capture, and a failure that escapes it fails
// the scenario instead of ending the process. spawn_thread adds a handle
// whose join() hands the helper's failure to the joining thread.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace scenario {

class HelperThread {
 public:
  HelperThread() noexcept = default;
  HelperThread(HelperThread&&) noexcept = default;
  HelperThread& operator=(HelperThread&&) noexcept = default;
  // As with std::thread, a handle still joinable when it goes ends the process.
  ~HelperThread() = default;

  bool joinable() const noexcept { return thread_.joinable(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

  // Waits for the helper; if a failure escaped it, rethrows that failure
  // here, so the joining scenario stops as it would at its own failed check.
  void join();
  // Lets the helper go: a failure that escapes it still fails its scenario.
  void detach();
  // For code that keeps a std::thread: the helper is then let go as by
  // detach(), except that the std::thread can still be joined.
  operator std::thread() &&;

  struct Outcome;

 private:
  friend HelperThread spawn_thread(std::function<void()> body);
  HelperThread(std::thread thread, std::shared_ptr<Outcome> outcome) noexcept
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Starts `body` on a new thread that works for the caller's scenario (its
// output capture included) and has no name of its own.
HelperThread spawn_thread(std::function<void()> body);

// The runner's name for the calling thread: the name it was given, "main" for
// the process's main thread, "<unnamed>" otherwise. Never cut short.
std::string current_thread_name();

}  // namespace scenario
