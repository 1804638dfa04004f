#pragma once
// The completion channel: many workers send, the main thread receives, with
// no size limit. A worker never blocks on sending. A stop request (a signal
// that ends the run) or a wake-up wakes the receiver once no completion is
// waiting; a stop may be requested from a signal handler.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "report/formatter.hpp"
#include "run/fifo_queue.hpp"
#include "run/spin_wait.hpp"
#include "run/wake_word.hpp"

namespace scenario {

class CompletionChannel {
 public:
  // Room for `n` completions waiting at once, made by the caller, so that a
  // worker's send allocates nothing (a thread's first allocation costs it
  // an arena of the C library's own).
  void reserve(std::size_t n) {
    std::lock_guard lock(mutex_);
    queue_.reserve(n);
  }

  void send(TestCompletion completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completion));
      sent_.store(sent_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    ready_.wake_all();
  }

  TestCompletion receive() {
    for (;;) {
      const std::uint32_t seen = ready_.prepare();
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) return pop();
      }
      ready_.sleep(seen);
    }
  }

  // Waits until `deadline` at most; a completion already waiting is taken
  // even when the deadline has passed. None as well when a stop is
  // requested and no completion is waiting. Asks for `spin` first.
  std::optional<TestCompletion> receive_until(std::chrono::steady_clock::time_point deadline,
                                              std::chrono::nanoseconds spin = {}) {
    spin_until_sent(spin);
    for (;;) {
      const std::uint32_t seen = ready_.prepare();
      if (auto taken = take_waiting()) return std::move(*taken);
      if (stopping() || woken() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ready_.sleep(seen, deadline);
    }
  }

  // Waits for a completion; none once a stop is requested and no completion
  // is waiting. Completions that came before the stop are still taken.
  // Asks for `spin` first: for a sender that is about to send.
  std::optional<TestCompletion> receive_or_stop(std::chrono::nanoseconds spin = {}) {
    spin_until_sent(spin);
    for (;;) {
      const std::uint32_t seen = ready_.prepare();
      if (auto taken = take_waiting()) return std::move(*taken);
      if (stopping() || woken()) return std::nullopt;
      ready_.sleep(seen);
    }
  }

  // Safe in a signal handler: a store and a wake.
  void request_stop(int signal) noexcept {
    stop_signal_.store(signal);
    ready_.wake_all();
  }

  // Ends the receiver's waits without a completion until take_wake(): for
  // workers that have something else to tell it.
  void wake() {
    woken_.store(true);
    ready_.wake_all();
  }

  bool take_wake() { return woken_.exchange(false); }

  // The signal that requested a stop, if one did; cheap enough to ask
  // before every scenario starts.
  std::optional<int> stop_signal() const {
    const int signal = stop_signal_.load(std::memory_order_relaxed);
    if (signal == 0) return std::nullopt;
    return signal;
  }

 private:
  bool stopping() const { return stop_signal_.load(std::memory_order_relaxed) != 0; }
  bool woken() const { return woken_.load(); }
  // A completion waiting, if one is.
  std::optional<TestCompletion> take_waiting() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return pop();
  }
  void spin_until_sent(std::chrono::nanoseconds spin) const {
    spin_until([&] { return sent_.load(std::memory_order_acquire) != taken_ || stopping(); }, spin);
  }

  TestCompletion pop() {
    ++taken_;
    return queue_.pop_front();
  }

  std::mutex mutex_;
  WakeWord ready_;
  FifoQueue<TestCompletion> queue_;
  std::atomic<int> stop_signal_{0};
  // Completions sent, written under mutex_, and taken: what a spinning
  // receiver compares.
  std::atomic<std::uint64_t> sent_{0};
  std::uint64_t taken_ = 0;
  std::atomic<bool> woken_{false};
};

// Shared by the run flow and every worker it starts; workers a fail-fast stop
// leaves behind may still deliver into it.
using ChannelHandle = std::shared_ptr<CompletionChannel>;

}  // namespace scenario
