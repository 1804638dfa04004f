// The completion channel's stop request: it wakes every kind of wait, and
// completions that came before it are still taken first.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "run/channel.hpp"

namespace scenario {
namespace {

TestCompletion completion(TestId id) { return TestCompletion{id, {}, OutcomeOk{}, std::nullopt, ByteBuffer("out")}; }

TEST(CompletionChannelStop, WakesAWaitThatHasNoCompletion) {
  auto channel = std::make_shared<CompletionChannel>();
  std::thread stopper([channel] { channel->request_stop(15); });
  EXPECT_FALSE(channel->receive_or_stop().has_value());
  stopper.join();
  EXPECT_EQ(channel->stop_signal(), 15);
  // A deadline far away does not keep the wait either.
  EXPECT_FALSE(channel->receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)).has_value());
}

TEST(CompletionChannelStop, CompletionsThatCameFirstAreStillTakenInOrder) {
  CompletionChannel channel;
  channel.send(completion(1));
  channel.send(completion(2));
  channel.request_stop(2);
  EXPECT_EQ(channel.receive_or_stop()->id, 1u);
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1))->id, 2u);
  EXPECT_FALSE(channel.receive_or_stop().has_value());
  EXPECT_FALSE(channel.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)).has_value());
}

TEST(CompletionChannelStop, WithoutAStopEveryWaitGetsItsCompletion) {
  CompletionChannel channel;
  EXPECT_FALSE(channel.stop_signal().has_value());
  EXPECT_FALSE(channel.receive_until(std::chrono::steady_clock::now()).has_value());
  channel.send(completion(4));
  EXPECT_EQ(channel.receive_or_stop()->id, 4u);
  channel.send(completion(5));
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now())->id, 5u);
}

}  // namespace
}  // namespace scenario
