#pragma once
// The completion channel: many workers send, the main thread receives, with
// no size limit. A worker never blocks on sending. A stop request (a signal
// that ends the run) wakes the receiver without a completion.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "report/formatter.hpp"

namespace scenario {

class CompletionChannel {
 public:
  void send(TestCompletion completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completion));
    }
    ready_.notify_one();
  }

  TestCompletion receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    return pop();
  }

  // Waits until `deadline` at most; a completion already waiting is taken
  // even when the deadline has passed. None as well once a stop is
  // requested.
  std::optional<TestCompletion> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || stop_signal_; })) return std::nullopt;
    if (stop_signal_) return std::nullopt;
    return pop();
  }

  // Waits for a completion; none once a stop is requested.
  std::optional<TestCompletion> receive_or_stop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || stop_signal_; });
    if (stop_signal_) return std::nullopt;
    return pop();
  }

  // A completion already waiting, if there is one.
  std::optional<TestCompletion> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return pop();
  }

  void request_stop(int signal) {
    {
      std::lock_guard lock(mutex_);
      stop_signal_ = signal;
    }
    ready_.notify_all();
  }

  std::optional<int> stop_signal() {
    std::lock_guard lock(mutex_);
    return stop_signal_;
  }

 private:
  TestCompletion pop() {
    TestCompletion c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TestCompletion> queue_;
  std::optional<int> stop_signal_;
};

// Shared by the run flow and every worker it starts; workers a fail-fast stop
// leaves behind may still deliver into it.
using ChannelHandle = std::shared_ptr<CompletionChannel>;

}  // namespace scenario
