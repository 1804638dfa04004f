// The hand-off between the main thread and a reused worker: no post is lost
// whether the taker spins or sleeps, flags posted together are taken
// together, and a spinning wait that keeps missing backs off and comes back.
// The completion channel's spinning waits still see every completion and a
// stop.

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
// test. Each side spins (while its budget lets it) or sleeps at once.
TEST(Mailbox, RoundTripsLoseNoPostSpinningOrSleeping) {
  for (const bool spinning : {false, true}) {
    Mailbox to_worker;
    Mailbox to_main;
    constexpr int kTrips = 20000;
    std::thread worker([&] {
      SpinBudget budget(std::chrono::microseconds(20));
      for (int i = 0; i < kTrips; ++i) {
        ASSERT_EQ(to_worker.take(spinning ? &budget : nullptr), 1u);
        to_main.post(1);
      }
      ASSERT_EQ(to_worker.take(spinning ? &budget : nullptr), 2u);
    });
    SpinBudget budget(std::chrono::microseconds(20));
    for (int i = 0; i < kTrips; ++i) {
      to_worker.post(1);
      ASSERT_EQ(to_main.take(spinning ? &budget : nullptr), 1u);
    }
    to_worker.post(2);
    worker.join();
  }
}

// Whether a wait spins shows in whether it asks its condition at all.
int asks_of_one_wait(SpinBudget& budget, bool ready) {
  int asked = 0;
  const auto start = budget.spin([&] {
    ++asked;
    return ready;
  });
  budget.learn(start);
  return asked;
}

TEST(SpinBudget, AfterEachMissItSleepsAtOnceForTwiceAsManyWaits) {
  SpinBudget budget(std::chrono::nanoseconds(1));
  // A miss: the wait outlasts the budget.
  EXPECT_GT(asks_of_one_wait(budget, false), 0);
  EXPECT_EQ(asks_of_one_wait(budget, false), 0);  // one wait without spinning
  EXPECT_GT(asks_of_one_wait(budget, false), 0);  // a second miss
  for (int i = 0; i < 3; ++i) EXPECT_EQ(asks_of_one_wait(budget, false), 0) << i;
  EXPECT_GT(asks_of_one_wait(budget, false), 0);
}

TEST(SpinBudget, AShortWaitKeepsItSpinning) {
  SpinBudget budget(std::chrono::seconds(10));
  for (int i = 0; i < 5; ++i) EXPECT_GT(asks_of_one_wait(budget, true), 0) << i;
}

TEST(CompletionChannelSpin, SpinningWaitsTakeEveryCompletionAndSeeAStop) {
  CompletionChannel channel;
  SpinBudget budget(std::chrono::microseconds(50));
  constexpr TestId kCount = 5000;
  std::thread sender([&] {
    for (TestId id = 0; id < kCount; ++id) channel.send(TestCompletion{id, {}, OutcomeOk{}, std::nullopt, {}});
    channel.request_stop(15);
  });
  for (TestId id = 0; id < kCount; ++id) {
    const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const std::optional<TestCompletion> c =
        id % 2 ? channel.receive_or_stop(&budget) : channel.receive_until(far, &budget);
    ASSERT_TRUE(c.has_value()) << id;
    EXPECT_EQ(c->id, id);
  }
  EXPECT_FALSE(channel.receive_or_stop(&budget).has_value());
  sender.join();
}

}  // namespace
}  // namespace scenario
