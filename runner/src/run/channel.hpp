#pragma once
// The completion channel: many workers send, the main thread receives, with
// no size limit. A worker never blocks on sending.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "report/formatter.hpp"
#include "run/fifo_queue.hpp"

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
  // even when the deadline has passed.
  std::optional<TestCompletion> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop();
  }

 private:
  TestCompletion pop() { return queue_.pop_front(); }

  std::mutex mutex_;
  std::condition_variable ready_;
  FifoQueue<TestCompletion> queue_;
};

// Shared by the run flow and every worker it starts; workers a fail-fast stop
// leaves behind may still deliver into it.
using ChannelHandle = std::shared_ptr<CompletionChannel>;

}  // namespace scenario
