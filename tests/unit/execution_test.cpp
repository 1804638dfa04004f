// Settling outcomes, and running one entry on a worker or, when the system
// would block, on the calling thread.

#include <gtest/gtest.h>

#include <cerrno>
#include <semaphore>
#include <thread>

#include "core/capture.hpp"
#include "run/execution.hpp"
#include "scenario/check.hpp"
#include "scenario/thread.hpp"

namespace {

using namespace scenario;
using namespace std::chrono_literals;

// The position set here appears in the expected messages as dir/file.cpp:12:4. The kind matters
// for the time limit tests, where it selects the limits that apply.
TestDescriptor described(PanicExpectation expectation) {
  TestDescriptor d;
  d.name = "s";
  d.source_path = "dir/file.cpp";
  d.start_line = 12;
  d.start_col = 4;
  d.should_panic = expectation;
  d.test_type = TestKind::Integration;
  return d;
}

std::string outcome_text(const TestOutcome& o) {
  if (std::holds_alternative<OutcomeOk>(o)) return "ok";
  if (std::holds_alternative<OutcomeFailed>(o)) return "failed";
  if (std::holds_alternative<OutcomeTimeLimitExceeded>(o)) return "time limit";
  if (const auto* m = std::get_if<OutcomeFailedWithMessage>(&o)) return "message: " + m->message;
  // Ignored and benchmark outcomes end up here, so they can't be mistaken for one of the texts the
  // tests expect.
  return "other";
}

TEST(SettleOutcome, EveryExpectationAndPayload) {
  // A failure carries either its text or, when it isn't text, the name of its type; that name is
  // what the last case finds in its message.
  const FailurePayload text{std::string("it went \"wrong\""), {}};
  const FailurePayload not_text{std::nullopt, "int"};
  struct Case {
    PanicExpectation expectation;
    std::optional<FailurePayload> payload;
    std::string outcome;
  };
  // A plain expectation accepts a failure of either sort. One with text needs a text that contains
  // it: "wrong" is found in the message, "right" isn't. When nothing failed, both report the same
  // missing failure. Quotes inside the quoted message are escaped.
  const Case cases[] = {
      {PanicExpectation::not_expected(), std::nullopt, "ok"},
      {PanicExpectation::not_expected(), text, "failed"},
      {PanicExpectation::expected(), text, "ok"},
      {PanicExpectation::expected(), not_text, "ok"},
      {PanicExpectation::expected(), std::nullopt, "message: test did not panic as expected at dir/file.cpp:12:4"},
      {PanicExpectation::expected_with("wrong"), std::nullopt,
       "message: test did not panic as expected at dir/file.cpp:12:4"},
      {PanicExpectation::expected_with("wrong"), text, "ok"},
      {PanicExpectation::expected_with("right"), text,
       "message: panic did not contain expected string\n      panic message: \"it went \\\"wrong\\\"\"\n"
       " expected substring: \"right\""},
      {PanicExpectation::expected_with("right"), not_text,
       "message: expected panic with string value,\n found non-string value: `int`\n     expected substring: "
       "\"right\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome_text(settle_outcome(described(c.expectation), c.payload, std::nullopt, std::nullopt)),
              c.outcome);
}

TEST(SettleOutcome, NoLocationWithoutASourcePath) {
  TestDescriptor d = described(PanicExpectation::expected());
  // Line and column are still set, but without a path the whole " at ..." part is left out.
  d.source_path = "";
  EXPECT_EQ(outcome_text(settle_outcome(d, std::nullopt, std::nullopt, std::nullopt)),
            "message: test did not panic as expected");
}

TEST(SettleOutcome, CriticalTimeFailsOnlyPassingScenariosUnderEnsureTime) {
  TimeOptions enforced;
  enforced.ensure_time = true;
  // The options are present but ensure_time is left unset, so going over the limit doesn't fail
  // the scenario.
  TimeOptions reported;
  const auto d = described(PanicExpectation::not_expected());
  const FailurePayload text{std::string("x"), {}};
  EXPECT_EQ(outcome_text(settle_outcome(d, std::nullopt, enforced, 1000ms)), "time limit");  // equal reaches it
  EXPECT_EQ(outcome_text(settle_outcome(d, std::nullopt, enforced, 999ms)), "ok");
  EXPECT_EQ(outcome_text(settle_outcome(d, std::nullopt, reported, 5s)), "ok");
  // A scenario that failed by itself stays "failed"; the time limit doesn't replace the real
  // cause.
  EXPECT_EQ(outcome_text(settle_outcome(d, text, enforced, 5s)), "failed");
  TestDescriptor unknown = d;
  unknown.test_type = TestKind::Unknown;  // 60 s / 120 s, whatever the settings
  EXPECT_EQ(outcome_text(settle_outcome(unknown, std::nullopt, enforced, 119s)), "ok");
}

std::shared_ptr<const RegisteredScenario> entry_running(TestFunction fn) {
  auto e = std::make_shared<RegisteredScenario>();
  // At 21 characters this is longer than the 15 bytes Linux keeps for a thread's name, so a test
  // that sees it whole also shows that it wasn't cut to that length.
  e->desc.name = "worker_named_after_me";
  e->desc.test_type = TestKind::Integration;
  e->entry.test = fn;
  return e;
}

TestResult report_thread_name() {
  // The text goes to the scenario's capture, which is how a test learns the name of the thread
  // that ran the body.
  std::cout << current_thread_name();
  return std::nullopt;
}

// Has the signature of pthread_create and, like it, returns the error number instead of setting
// errno.
int refuse_as_if_it_would_block(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(StartEntry, RunsOnAWorkerNamedAfterTheScenarioWithItsOutputCaptured) {
  // Has to run before a scenario writes to std::cout, or its text wouldn't land in the capture.
  // Each test that needs it calls it, so it is called many times in one process.
  install_capture_router();
  auto channel = std::make_shared<CompletionChannel>();
  auto handle = start_entry(RunOptions{}, false, 7, entry_running(report_thread_name), channel);
  ASSERT_TRUE(handle.has_value());
  // Waits until the worker has sent its result. The completion then goes to join_worker, and the
  // checks run once the worker has ended.
  TestCompletion c = channel->receive();
  join_worker(handle, c);
  // The id passed to start_entry comes back unchanged, which lets a caller match completions to
  // entries.
  EXPECT_EQ(c.id, 7u);
  EXPECT_EQ(c.output, "worker_named_after_me");
  EXPECT_TRUE(std::holds_alternative<OutcomeOk>(c.outcome));
}

TEST(StartEntry, FallsBackToTheCallingThreadWhenCreationWouldBlock) {
  install_capture_router();
  set_thread_create_for_testing(&refuse_as_if_it_would_block);
  auto channel = std::make_shared<CompletionChannel>();
  auto handle = start_entry(RunOptions{}, false, 1, entry_running(report_thread_name), channel);
  // Taken out again before the checks, so that a failed check can't leave later tests unable to
  // start threads.
  set_thread_create_for_testing(nullptr);
  EXPECT_FALSE(handle.has_value());
  // Doesn't wait: the scenario ran inside start_entry, so its completion is already in the
  // channel.
  TestCompletion c = channel->receive();
  // The body ran here, under this thread's own name, and its output was captured all the same.
  EXPECT_EQ(c.output, current_thread_name());
}

TEST(StartEntry, IgnoredEntriesAreAnsweredWithoutRunning) {
  static bool ran;  // static: an entry is a plain function, it captures nothing
  // Reset on each run, since a static keeps its value when the test is repeated in one process.
  ran = false;
  auto channel = std::make_shared<CompletionChannel>();
  // The second argument alone makes this entry ignored; entry_running doesn't set the descriptor's
  // own ignore flag.
  auto handle = start_entry(RunOptions{}, true, 3, entry_running([] {
                              ran = true;
                              return TestResult{};
                            }),
                            channel);
  EXPECT_FALSE(handle.has_value());
  const TestCompletion c = channel->receive();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(std::holds_alternative<OutcomeIgnored>(c.outcome));
  // No time rather than a time of zero, because nothing was measured.
  EXPECT_FALSE(c.exec_time.has_value());
  EXPECT_TRUE(c.output.empty());
}

TEST(StartEntry, ThreadsTheScenarioStartsWriteIntoItsCapture) {
  install_capture_router();
  auto channel = std::make_shared<CompletionChannel>();
  auto handle = start_entry(RunOptions{}, false, 0, entry_running([] {
                              auto t = spawn_thread([] { std::cout << "from a helper"; });
                              // Joined inside the body, so the helper's text is in the capture
                              // before the scenario completes.
                              t.join();
                              return TestResult{};
                            }),
                            channel);
  TestCompletion c = channel->receive();
  join_worker(handle, c);
  EXPECT_EQ(c.output, "from a helper");
}

TEST(WorkerStatePool, TakesBackOnlyWhatNothingElseHoldsAndRenewsWhatAThreadMayHold) {
  WorkerStatePool pool;
  std::shared_ptr<WorkerState> held = pool.take();
  const std::shared_ptr<WorkerState> other_holder = held;
  // other_holder still points to the state, so the pool drops it instead of keeping it; handing it
  // to the next scenario would let two users share one capture.
  pool.give_back(std::move(held));
  EXPECT_EQ(pool.size(), 0u);

  std::shared_ptr<WorkerState> state = pool.take();
  // Raw pointers on purpose: a shared_ptr kept here would count as another holder and change what
  // the pool does.
  const ScenarioContext* context = state->context.get();
  const CaptureBuffer* capture = state->capture.get();
  state->capture->append("last scenario's");
  (void)state->capture->close_and_take();
  // Set so that the check below can show that a reused state starts without the last scenario's
  // failure.
  state->failed_after_completion = true;
  pool.give_back(std::move(state));
  ASSERT_EQ(pool.size(), 1u);
  state = pool.take();
  // The same context and capture come back, with the capture opened again and emptied, so reuse
  // saves the allocations without carrying anything over.
  EXPECT_EQ(state->context.get(), context);
  EXPECT_EQ(state->capture.get(), capture);
  EXPECT_FALSE(state->capture->closed());
  EXPECT_EQ(state->capture->contents(), "");
  EXPECT_FALSE(state->failed_after_completion);

  // A context a started thread was given, or one held anywhere else, is
  // left to its holders with its capture, closed as it was.
  for (const bool marked : {true, false}) {
    (void)state->capture->close_and_take();
    const CaptureHandle old_capture = state->capture;
    ScenarioContextHandle old_context = state->context;
    // In the marked round the test lets go of its context handle, so only the mark still says that
    // a thread may hold the context. In the other round the handle kept here is itself the second
    // holder.
    if (marked) {
      old_context->mark_shared();
      old_context.reset();
    }
    pool.give_back(std::move(state));
    state = pool.take();
    // A new capture for the next scenario, while the old one stays closed; reopening it would let
    // an old holder write into the wrong scenario. The renewed state then serves as the start of
    // the next round.
    EXPECT_NE(state->capture, old_capture) << marked;
    EXPECT_TRUE(old_capture->closed()) << marked;
    EXPECT_FALSE(state->capture->closed()) << marked;
    EXPECT_FALSE(state->context->shared()) << marked;
  }
}

// At namespace scope because scenario bodies are plain functions and can't capture. Both start at
// 0, and each release is matched by one acquire, so they are back at 0 when the test ends.
std::binary_semaphore g_helper_may_write{0};
std::binary_semaphore g_helper_wrote{0};

TEST(StartEntry, ALaterScenarioNeverGetsWhatAThreadLeftBehindWrites) {
  install_capture_router();
  auto channel = std::make_shared<CompletionChannel>();
  const auto run = [&](TestFunction body) {
    auto handle = start_entry(RunOptions{}, false, 0, entry_running(body), channel);
    TestCompletion c = channel->receive();
    join_worker(std::move(handle), c);
    // Copied because the view points into c, which ends with this call.
    return std::string(c.output.view());
  };
  // The detached thread outlives its scenario: it waits until the second one lets it write. The
  // first result is therefore complete before "late" is written.
  EXPECT_EQ(run([] {
              std::thread([] {
                g_helper_may_write.acquire();
                std::cout << "late";
                g_helper_wrote.release();
              }).detach();
              std::cout << "first";
              return TestResult{};
            }),
            "first");
  EXPECT_EQ(run([] {
              g_helper_may_write.release();
              // Waits for the late write to finish, so that it surely falls within this scenario's
              // run. If it went to the current capture, the output would be "latesecond".
              g_helper_wrote.acquire();
              std::cout << "second";
              return TestResult{};
            }),
            "second");
  // Checks that the late text wasn't merely held back and then given to a scenario that runs
  // afterwards.
  EXPECT_EQ(run([] {
              std::cout << "third";
              return TestResult{};
            }),
            "third");
}

}  // namespace

namespace {

TEST(StartEntry, AFailingHelperThreadFailsTheScenarioWithOrWithoutCapture) {
  install_capture_router();
  for (const bool no_capture : {false, true}) {
    RunOptions options;
    options.no_capture = no_capture;
    auto channel = std::make_shared<CompletionChannel>();
    auto handle = start_entry(options, false, 0, entry_running([] {
                                // The body itself returns success; the scenario must fail because
                                // of the check missed on a thread it started with plain
                                // std::thread.
                                std::thread([] { SCENARIO_CHECK(false, "helper check"); }).join();
                                return TestResult{};
                              }),
                              channel);
    TestCompletion c = channel->receive();
    join_worker(handle, c);
    EXPECT_EQ(outcome_text(c.outcome), "message: " + std::string(kHelperThreadFailed)) << no_capture;
    // The failure text is in the completion only when output is captured. With no_capture the
    // outcome is the same, but the text isn't in c.output.
    EXPECT_EQ(c.output.view().find("helper check") != std::string::npos, !no_capture) << c.output.view();
  }
}

// A non-fatal check keeps its scenario going, on the scenario's own thread
// and on one it started, and still fails the scenario in the end.
TEST(StartEntry, ANonFatalMissFailsItsScenarioOnWhicheverOfItsThreadsItRan) {
  install_capture_router();
  // The same kind of miss gives two outcomes: plain "failed" on the scenario's own thread, and the
  // fixed helper message when it happened on another.
  const std::vector<std::pair<TestFunction, std::string>> cases = {
      {[] {
         SCENARIO_EXPECT(false, "own miss");
         return TestResult{};
       },
       "failed"},
      {[] {
         std::thread([] { SCENARIO_EXPECT(false, "helper miss"); }).join();
         return TestResult{};
       },
       "message: " + std::string(kHelperThreadFailed)},
  };
  for (const auto& [body, outcome] : cases) {
    auto channel = std::make_shared<CompletionChannel>();
    auto handle = start_entry(RunOptions{}, false, 0, entry_running(body), channel);
    TestCompletion c = channel->receive();
    join_worker(handle, c);
    EXPECT_EQ(outcome_text(c.outcome), outcome);
    // Both texts end in " miss", so one search covers both cases, and the line break shows that
    // the message ends its line.
    EXPECT_NE(c.output.view().find(" miss\n"), std::string::npos) << c.output.view();
  }
}

TEST(StartEntry, AHelperFailureSatisfiesAnExpectedFailureByItsMessage) {
  install_capture_router();
  // The helper's own text is what gets compared: "a needle" contains "needle" and passes. For
  // "absent" the outcome quotes "a needle", not the general helper message.
  for (const auto& [expected, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"needle", "ok"},
           {"absent", "message: panic did not contain expected string\n      panic message: \"a needle\"\n "
                      "expected substring: \"absent\""}}) {
    // entry_running returns a pointer to const, but the object was created non-const, so casting
    // that away to change it is allowed. This must happen before start_entry hands the entry to a
    // worker.
    auto e = std::const_pointer_cast<RegisteredScenario>(entry_running([] {
      std::thread([] { SCENARIO_CHECK(false, "a needle"); }).join();
      return TestResult{};
    }));
    // The descriptor keeps only a view of this text. It stays valid because the list being looped
    // over lives until the loop ends, and the worker is joined within the round.
    e->desc.should_panic = PanicExpectation::expected_with(expected);
    auto channel = std::make_shared<CompletionChannel>();
    auto handle = start_entry(RunOptions{}, false, 0, e, channel);
    TestCompletion c = channel->receive();
    join_worker(handle, c);
    EXPECT_EQ(outcome_text(c.outcome), outcome) << expected;
  }
}

}  // namespace
