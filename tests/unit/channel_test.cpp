// The completion channel's stop request: it wakes every kind of wait, it
// wins over completions already waiting (the stop path takes those itself),
// and those completions stay there to be taken.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "run/channel.hpp"

namespace scenario {
namespace {

TestCompletion completion(TestId id) { return TestCompletion{id, {}, OutcomeOk{}, std::nullopt, "out"}; }

TEST(CompletionChannelStop, WakesAWaitThatHasNoCompletion) {
  auto channel = std::make_shared<CompletionChannel>();
  std::thread stopper([channel] { channel->request_stop(15); });
  EXPECT_FALSE(channel->receive_or_stop().has_value());
  stopper.join();
  EXPECT_EQ(channel->stop_signal(), 15);
  // A deadline far away does not keep the wait either.
  EXPECT_FALSE(channel->receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)).has_value());
}

TEST(CompletionChannelStop, LeavesWaitingCompletionsToBeTakenInOrder) {
  CompletionChannel channel;
  channel.send(completion(1));
  channel.send(completion(2));
  channel.request_stop(2);
  EXPECT_FALSE(channel.receive_or_stop().has_value());
  EXPECT_FALSE(channel.receive_until(std::chrono::steady_clock::now()).has_value());
  const auto first = channel.try_receive();
  const auto second = channel.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(second->id, 2u);
  EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(CompletionChannelStop, WithoutAStopEveryWaitGetsItsCompletion) {
  CompletionChannel channel;
  EXPECT_FALSE(channel.stop_signal().has_value());
  EXPECT_FALSE(channel.try_receive().has_value());
  EXPECT_FALSE(channel.receive_until(std::chrono::steady_clock::now()).has_value());
  channel.send(completion(4));
  EXPECT_EQ(channel.receive_or_stop()->id, 4u);
  channel.send(completion(5));
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now())->id, 5u);
}

}  // namespace
}  // namespace scenario
