// The hand-off between the main thread and a reused worker: no post is lost
// whether the taker spins or sleeps, and flags posted together are taken
// together. The completion channel's spinning waits still see every
// completion and a stop.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "run/channel.hpp"
#include "run/mailbox.hpp"

namespace scenario {
namespace {

TEST(Mailbox, FlagsPostedBeforeTheTakeAreTakenTogether) {
  Mailbox box;
  box.post(1);
  box.post(2);
  EXPECT_EQ(box.take(), 3u);
  box.post(4);
  EXPECT_EQ(box.take(), 4u);
}

// Thousands of round trips between two threads: a lost wake-up hangs the
// test. Each side spins for a moment first, or sleeps at once.
TEST(Mailbox, RoundTripsLoseNoPostSpinningOrSleeping) {
  for (const bool spinning : {false, true}) {
    Mailbox to_worker;
    Mailbox to_main;
    constexpr int kTrips = 20000;
    const std::chrono::nanoseconds spin = spinning ? std::chrono::microseconds(20) : std::chrono::nanoseconds(0);
    std::thread worker([&] {
      for (int i = 0; i < kTrips; ++i) {
        ASSERT_EQ(to_worker.take(spin), 1u);
        to_main.post(1);
      }
      ASSERT_EQ(to_worker.take(spin), 2u);
    });
    for (int i = 0; i < kTrips; ++i) {
      to_worker.post(1);
      ASSERT_EQ(to_main.take(spin), 1u);
    }
    to_worker.post(2);
    worker.join();
  }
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
