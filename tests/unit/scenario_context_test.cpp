// The context a scenario shares with its threads: its capture, the first
// failure noted, sealing; the thread-start hook that hands it on; and how a
// thrown value becomes a failure payload.

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/capture.hpp"
#include "core/scenario_context.hpp"
#include "core/symbolizer.hpp"
#include "core/thrown_failure.hpp"
#include "scenario/check.hpp"
#include "scenario/thread.hpp"

namespace {

using namespace scenario;

// The position a report falls back on. Its text form, "dir/scenario.cpp:7:3", is spelled out in a
// test below and must change with it.
const SourcePosition kWhere{"dir/scenario.cpp", 7, 3};

ScenarioContextHandle context_with_capture() {
  return std::make_shared<ScenarioContext>("s", kWhere, std::make_shared<CaptureBuffer>());
}

// Sets a context on the calling thread for one block.
struct InScenario {
  explicit InScenario(ScenarioContextHandle c) { set_current_scenario_context(std::move(c)); }
  // Clears the context instead of putting back an earlier one, so these blocks must not be nested
  // on one thread.
  ~InScenario() { set_current_scenario_context(nullptr); }
};

TEST(CaptureBuffer, ClosedDropsWhatIsAppendedLater) {
  CaptureBuffer capture;
  capture.append("kept");
  // Taking the text also closes the buffer, in one step, so nothing can be appended between the
  // two. What comes later is dropped without an error, and a second take gives an empty text.
  EXPECT_EQ(capture.close_and_take(), "kept");
  EXPECT_TRUE(capture.closed());
  capture.append("dropped");
  EXPECT_EQ(capture.contents(), "");
  EXPECT_EQ(capture.close_and_take(), "");
}

TEST(ScenarioContext, KeepsTheFirstFailureAndKnowsWhichThreadNotedIt) {
  const auto own = context_with_capture();
  // Noted on the thread that made the context, so it does not count as a helper's failure; the one
  // noted on another thread below does.
  own->note_failure("first");
  own->note_failure("second");
  const SealedScenario sealed = own->seal();
  ASSERT_TRUE(sealed.failure.has_value());
  EXPECT_EQ(sealed.failure->payload.text, "first");
  EXPECT_FALSE(sealed.failure->on_helper_thread);

  const auto shared = context_with_capture();
  // The payload has no text, only a type name, as for a thrown value that is not a text. The join
  // must come before sealing, as a failure noted after the seal is dropped.
  std::thread([&] { shared->note_failure(FailurePayload{std::nullopt, "int"}); }).join();
  const SealedScenario from_helper = shared->seal();
  ASSERT_TRUE(from_helper.failure.has_value());
  EXPECT_TRUE(from_helper.failure->on_helper_thread);
  EXPECT_EQ(from_helper.failure->payload.type_name, "int");
}

TEST(ScenarioContext, SealingTakesTheOutputAndDropsEverythingAfter) {
  const auto context = context_with_capture();
  context->capture()->append("printed");
  // Sealing hands over the output and the failure and closes both. A thread that outlives its
  // scenario can go on printing and failing without any effect on the result.
  const SealedScenario sealed = context->seal();
  EXPECT_EQ(sealed.output, "printed");
  EXPECT_FALSE(sealed.failure.has_value());
  EXPECT_TRUE(context->sealed());
  context->capture()->append("late");
  context->note_failure("late failure");
  const SealedScenario again = context->seal();
  EXPECT_EQ(again.output, "");
  EXPECT_FALSE(again.failure.has_value());
}

TEST(ThreadStart, ThreadsStartedInAScenarioInheritItsContextOthersNothing) {
  // Taken as a base, because the tests compare differences and not absolute counts.
  const std::size_t before = threads_in_scenarios();
  // The launch policy matters: a deferred call would run on this thread and would not show what a
  // new one starts with.
  auto seen_outside = std::async(std::launch::async, [] { return current_scenario_context(); });
  EXPECT_EQ(seen_outside.get(), nullptr);

  const auto context = context_with_capture();
  {
    InScenario in(context);
    // The thread that sets a context is itself counted, before it has started any other.
    EXPECT_EQ(threads_in_scenarios(), before + 1);
    ScenarioContextHandle seen_nested;
    CaptureHandle capture_nested;
    // The middle thread sets nothing itself, so the inner one can see the context only if
    // inheritance works at each level.
    std::thread([&] {
      std::thread([&] {
        seen_nested = current_scenario_context();
        capture_nested = current_capture();
      }).join();
    }).join();
    EXPECT_EQ(seen_nested, context);
    EXPECT_EQ(capture_nested, context->capture());
  }
  EXPECT_EQ(threads_in_scenarios(), before);
}

TEST(ThreadStart, AFailureEscapingAThreadIsNotedInsteadOfEndingTheProcess) {
  const auto context = context_with_capture();
  int throw_line = 0;
  {
    InScenario in(context);
    pthread_t thread;
    const auto throws = [](void*) -> void* { throw std::runtime_error("escaped a thread"); };
    // Must stay directly under the line with the throw, whose number it computes; a line put
    // between them would break the expected place.
    throw_line = __LINE__ - 1;
    // Started with pthread_create itself, to show that the hook covers threads that were not made
    // through spawn_thread.
    ASSERT_EQ(pthread_create(&thread, nullptr, throws, nullptr), 0);
    pthread_join(thread, nullptr);
  }
  const SealedScenario sealed = context->seal();
  ASSERT_TRUE(sealed.failure.has_value());
  EXPECT_TRUE(sealed.failure->on_helper_thread);
  EXPECT_EQ(sealed.failure->payload.text, "escaped a thread");
  // Where it was thrown, when the runner can read the program's lines;
  // the scenario's position otherwise.
  const std::string place = symbolizer_available()
                                ? "tests/unit/scenario_context_test.cpp:" + std::to_string(throw_line)
                                : std::string("dir/scenario.cpp:7:3");
  // The search begins at the closing bracket, leaving out what the report says before it. A place
  // read from the program has a line but no column.
  EXPECT_NE(sealed.output.view().find(") panicked at " + place + ":\nstd::runtime_error: escaped a thread\n"),
            std::string::npos)
      << sealed.output.view();
}

TEST(ThreadStart, PthreadExitStillEndsAThreadQuietlyStartedEitherWay) {
  const auto context = context_with_capture();
  {
    InScenario in(context);
    pthread_t thread;
    // With glibc, pthread_exit unwinds the stack much as an exception does, so a catch-all around
    // a thread's function must let it through and not note it as a failure.
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr), 0);
    pthread_join(thread, nullptr);
    EXPECT_NO_THROW(spawn_thread([] { pthread_exit(nullptr); }).join());
  }
  const SealedScenario sealed = context->seal();
  EXPECT_FALSE(sealed.failure.has_value());
  EXPECT_EQ(sealed.output, "");
}

template <typename Thrown>
FailurePayload payload_of(Thrown value) {
  try {
    throw value;
  } catch (...) {
    return failure_from_current_exception(kWhere);
  }
}

TEST(ThrownFailure, TextsAreTextPayloadsAndOtherValuesAreNot) {
  static char mutable_text[] = "char array";
  struct Case {
    const char* thrown;
    FailurePayload payload;
    std::optional<std::string> expected_text;
    std::string expected_type;
  };
  // Must be set before the cases are built, because building them throws the values and writes the
  // reports that are searched afterwards.
  const InScenario in(context_with_capture());
  // A payload has either a text or a type name, the other staying empty. A null const char* has no
  // text to read and is treated like the int.
  const std::vector<Case> cases = {
      {"std::string", payload_of(std::string("owned")), "owned", ""},
      {"std::string_view", payload_of(std::string_view("viewed")), "viewed", ""},
      {"const char*", payload_of("literal"), "literal", ""},
      {"char*", payload_of(static_cast<char*>(mutable_text)), "char array", ""},
      {"null const char*", payload_of(static_cast<const char*>(nullptr)), std::nullopt, "const char*"},
      {"std::runtime_error", payload_of(std::runtime_error("what")), "what", ""},
      {"int", payload_of(42), std::nullopt, "int"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.payload.text, c.expected_text) << c.thrown;
    EXPECT_EQ(c.payload.type_name, c.expected_type) << c.thrown;
  }
  // Reads the buffer without closing it.
  const std::string reports = current_capture()->contents();
  // A standard exception's report names its type; the payload is its what().
  for (const char* shown : {"\nowned\n", "\nviewed\n", "\nliteral\n", "\nchar array\n", "\nstd::runtime_error: what\n",
                            "\nscenario raised a value of type `int`, which is not a text\n"})
    EXPECT_NE(reports.find(shown), std::string::npos) << shown << " in:\n" << reports;
}

TEST(ThrownFailure, AHelpersFailureRethrownAtJoinIsReportedOnce) {
  const auto context = context_with_capture();
  std::optional<FailurePayload> payload;
  {
    InScenario in(context);
    auto helper = spawn_thread([] { throw std::runtime_error("helper failed once"); });
    try {
      // The helper's failure is noted in the context when it escapes the thread. This join takes
      // it back out and throws it here, so the scenario can handle it, and converting it again
      // must not add a second report.
      helper.join();
    } catch (const std::runtime_error&) {
      payload = failure_from_current_exception(kWhere);
    }
  }
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->text, "helper failed once");
  const SealedScenario sealed = context->seal();
  EXPECT_FALSE(sealed.failure.has_value()) << "the join handed it over";
  const auto first = sealed.output.view().find("helper failed once");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(sealed.output.view().find("helper failed once", first + 1), std::string::npos) << sealed.output.view();
}

TEST(SpawnThread, AHandleKeptAsAStdThreadLetsTheFailureFailTheScenario) {
  const auto context = context_with_capture();
  {
    InScenario in(context);
    // Once held as a std::thread, the handle's join no longer rethrows. The failure stays noted in
    // the context, and sealing finds it there.
    std::thread plain = spawn_thread([] { SCENARIO_CHECK(false, "kept as a std::thread"); });
    plain.join();
  }
  const SealedScenario sealed = context->seal();
  ASSERT_TRUE(sealed.failure.has_value());
  EXPECT_EQ(sealed.failure->payload.text, "kept as a std::thread");
  EXPECT_TRUE(sealed.failure->on_helper_thread);
}

}  // namespace
