// The lock that reuse mode's workers report under: it excludes, and no
// waiter is left asleep, whether it gets the lock while spinning or only
// after sleeping. The gate an early worker waits at lets it through or
// sends it away, however late it comes. The completion channel's spinning
// waits still see every completion and a stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "run/channel.hpp"
#include "run/spin_wait.hpp"

namespace scenario {
namespace {

// Threads that hold the lock a moment or long enough to make the others
// sleep: a lost wake-up hangs the test, a broken exclusion loses counts.
TEST(SpinThenSleepLock, ExcludesAndWakesEveryWaiterShortOrLongHolds) {
  for (const auto hold : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(SpinThenSleepLock::kSpin * 2)}) {
    SpinThenSleepLock lock;
    constexpr int kThreads = 4;
    const int rounds = hold.count() == 0 ? 20000 : 50;
    long counted = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          std::lock_guard guard(lock);
          const long seen = counted;
          if (hold.count() != 0) std::this_thread::sleep_for(hold);
          counted = seen + 1;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counted, static_cast<long>(kThreads) * rounds);
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
  }
}

// The gate a worker made ahead of its turn waits at: the waiter learns how
// it was opened whether it was opened before the wait, while it spun, or
// after it went to sleep (a lost wake-up hangs the test).
TEST(Gate, TheWaiterLearnsHowItWasOpenedHoweverLateItIs) {
  for (const Gate::Way way : {Gate::Way::Open, Gate::Way::Away}) {
    Gate before(true);
    before.open(way);
    EXPECT_EQ(before.wait(std::chrono::microseconds(0)), way);
    for (const auto spin : {std::chrono::microseconds(0), std::chrono::microseconds(100000)}) {
      for (int round = 0; round < 50; ++round) {
        Gate gate(true);
        std::atomic<bool> waiting{false};
        Gate::Way seen = Gate::Way::Open;
        std::thread waiter([&] {
          waiting = true;
          seen = gate.wait(spin);
        });
        while (!waiting) std::this_thread::yield();
        gate.open(way);
        waiter.join();
        EXPECT_EQ(seen, way);
      }
    }
  }
  EXPECT_EQ(Gate().wait(std::chrono::microseconds(0)), Gate::Way::Open);
}

TEST(CompletionChannelSpin, SpinningWaitsTakeEveryCompletionAndSeeAStop) {
  CompletionChannel channel;
  const std::chrono::microseconds spin(50);
  constexpr TestId kCount = 5000;
  std::thread sender([&] {
    for (TestId id = 0; id < kCount; ++id) channel.send(TestCompletion{id, {}, OutcomeOk{}, std::nullopt, {}});
    channel.request_stop(15);
  });
  for (TestId id = 0; id < kCount; ++id) {
    const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const std::optional<TestCompletion> c =
        id % 2 ? channel.receive_or_stop(spin) : channel.receive_until(far, spin);
    ASSERT_TRUE(c.has_value()) << id;
    EXPECT_EQ(c->id, id);
  }
  EXPECT_FALSE(channel.receive_or_stop(spin).has_value());
  sender.join();
}

}  // namespace
}  // namespace scenario
