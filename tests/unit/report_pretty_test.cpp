/*
 * Drives the pretty console formatter through calls that a run or a listing makes, and compares
 * the recorded output with exact text. With one worker the heading is written when a scenario
 * starts and the result is added to the same line; with several, the whole line is written at the
 * result. The end of the run takes its sections, names and counters from the RunState, not from
 * the results reported before, so tests fill that state themselves. Plain text is compared through
 * bytes, colour changes through the transcript, and separate writes through the writes list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "console_report_harness.hpp"

namespace scenario {
namespace {

using namespace std::chrono_literals;
using scenario_test::make_form;
using scenario_test::named;
using scenario_test::record;

scenario_test::FormUnderTest pretty(ConsoleFormSettings s = {}, bool color_terminal = false) {
  return make_form(&make_pretty_report, std::move(s), color_terminal);
}

ConsoleFormSettings multi_worker_colour() {
  ConsoleFormSettings s;
  s.color_enabled = true;
  s.multi_worker = true;
  return s;
}

TEST(PrettyRunBegin, CountNounAndSeed) {
  // Only a count of 1 takes the singular, so 0 says tests. The last seed is the largest 64-bit
  // unsigned value and must come out whole, not as a negative number.
  const std::tuple<std::size_t, std::optional<std::uint64_t>, const char*> cases[] = {
      {1, std::nullopt, "\nrunning 1 test\n"},
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {2, 42, "\nrunning 2 tests (shuffle seed: 42)\n"},
      {3, 18446744073709551615u, "\nrunning 3 tests (shuffle seed: 18446744073709551615)\n"},
  };
  for (const auto& [count, seed, expected] : cases) {
    auto [out, form] = pretty();
    EXPECT_FALSE(form->on_run_begin(count, seed));
    EXPECT_EQ(out->bytes, expected);
  }
}

TEST(PrettyListing, EntryLinesThenBlankLineOnlyWhenSomethingWasListed) {
  struct Case {
    std::size_t tests, benchmarks;
    const char* count_part;
  };
  // The blank line before the counts depends on both numbers together: 0 tests and 1 benchmark
  // still get it. Each noun follows its own number.
  const Case cases[] = {
      {0, 0, "0 tests, 0 benchmarks\n"},
      {1, 0, "\n1 test, 0 benchmarks\n"},
      {0, 1, "\n0 tests, 1 benchmark\n"},
      {2, 3, "\n2 tests, 3 benchmarks\n"},
  };
  for (const Case& c : cases) {
    auto [out, form] = pretty();
    EXPECT_FALSE(form->on_discovery_begin());
    EXPECT_EQ(out->bytes, "");
    ListingState state;
    state.tests = c.tests;
    state.benchmarks = c.benchmarks;
    EXPECT_FALSE(form->on_discovery_end(state));
    EXPECT_EQ(out->bytes, c.count_part);
  }
  auto [out, form] = pretty();
  EXPECT_FALSE(form->on_test_listed(named("a"), "test"));
  EXPECT_FALSE(form->on_test_listed(named("b"), "benchmark"));
  EXPECT_EQ(out->bytes, "a: test\nb: benchmark\n");
}

TEST(PrettyNotices, LongRunningAndMergedTimes) {
  auto [out, form] = pretty();
  EXPECT_FALSE(form->on_test_long_running(named("slow_one")));
  // Times are shown with two decimals, so 0.254 becomes 0.25.
  EXPECT_FALSE(form->on_merged_times(1.5, 0.254));
  EXPECT_EQ(out->bytes,
            "test slow_one has been running for over 60 seconds\n"
            "all doctests ran in 1.50s; merged doctests compilation took 0.25s\n");
}

TEST(PrettyHeading, SingleWorkerShowsTheNameWhileTheScenarioRuns) {
  auto [out, form] = pretty();
  EXPECT_FALSE(form->on_test_begin(named("a")));
  EXPECT_EQ(out->bytes, "test a ... ");
  // Without a newline the heading could sit in a buffer while the scenario runs, so it has to be
  // flushed.
  EXPECT_TRUE(out->all_flushed());
  EXPECT_FALSE(form->on_test_result(named("a"), OutcomeOk{}, std::nullopt, "", RunState{}));
  EXPECT_EQ(out->bytes, "test a ... ok\n");
}

TEST(PrettyHeading, SeveralWorkersWriteTheWholeLineAtTheResult) {
  ConsoleFormSettings s;
  s.multi_worker = true;
  auto [out, form] = pretty(s);
  EXPECT_FALSE(form->on_test_begin(named("a")));
  // Nothing may appear yet: with several workers, another scenario's output could land in the
  // middle of a line begun here.
  EXPECT_EQ(out->bytes, "");
  EXPECT_FALSE(form->on_test_result(named("a"), OutcomeOk{}, std::nullopt, "", RunState{}));
  EXPECT_EQ(out->bytes, "test a ... ok\n");
}

TEST(PrettyResultLine, LabelAndColourPerOutcome) {
  TestDescriptor with_reason = named("a");
  with_reason.ignore_message = "slow";
  TestDescriptor bench = named("b");
  // Only this scenario asks for padding. With a column width of 5, b gets four spaces, and the
  // fixed space before the dots makes five.
  bench.padding = NamePadding::OnRight;
  const std::string bench_line =
      "test b     ... <fg 6>bench<reset>: " + std::string(scenario_test::kSampleBenchText) + "\n";

  // The message boom stays off the result line, and only the label is coloured, not the name or
  // what follows it.
  const std::tuple<TestDescriptor, TestOutcome, std::string> cases[] = {
      {named("a"), OutcomeOk{}, "test a ... <fg 2>ok<reset>\n"},
      {named("a"), OutcomeFailed{}, "test a ... <fg 1>FAILED<reset>\n"},
      {named("a"), OutcomeFailedWithMessage{"boom"}, "test a ... <fg 1>FAILED<reset>\n"},
      {with_reason, OutcomeIgnored{}, "test a ... <fg 3>ignored, slow<reset>\n"},
      {named("a"), OutcomeIgnored{}, "test a ... <fg 3>ignored<reset>\n"},
      {named("a"), OutcomeTimeLimitExceeded{}, "test a ... <fg 1>FAILED (time limit exceeded)<reset>\n"},
      {bench, OutcomeBench{scenario_test::sample_bench()}, bench_line},
  };
  for (const auto& [desc, outcome, expected] : cases) {
    ConsoleFormSettings s = multi_worker_colour();
    s.name_column_width = 5;
    auto [out, form] = pretty(s, true);
    EXPECT_FALSE(form->on_test_result(desc, outcome, std::nullopt, "captured", RunState{}));
    EXPECT_EQ(out->transcript, expected);
    EXPECT_TRUE(out->all_flushed());
  }
}

TEST(PrettyResultLine, ExecutionTimeColouredByTheKindsThresholds) {
  TestDescriptor integration = named("i");
  integration.test_type = TestKind::Integration;
  // An integration test at 200ms keeps the terminal's own colour, 600ms is marked with colour 3
  // and 1000ms with colour 1. The coloured part starts at the space before the bracket.
  const std::pair<Duration, const char*> cases[] = {
      {200ms, "test i ... <fg 2>ok<reset> <0.200s>\n"},
      {600ms, "test i ... <fg 2>ok<reset><fg 3> <0.600s><reset>\n"},
      {1000ms, "test i ... <fg 2>ok<reset><fg 1> <1.000s><reset>\n"},
  };
  for (const auto& [time, expected] : cases) {
    ConsoleFormSettings s = multi_worker_colour();
    s.time_options = TimeOptions{};
    auto [out, form] = pretty(s, true);
    EXPECT_FALSE(form->on_test_result(integration, OutcomeOk{}, time, "", RunState{}));
    EXPECT_EQ(out->transcript, expected);
  }
}

TEST(PrettyResultLine, ExecutionTimeNeedsTimeSettingsAndATime) {
  TestDescriptor integration = named("i");
  integration.test_type = TestKind::Integration;
  integration.ignore_message = "slow";

  ConsoleFormSettings colour_off;
  colour_off.multi_worker = true;
  colour_off.time_options = TimeOptions{};
  // The terminal can show colour here, so the plain transcript proves that the setting decides.
  // The ignored scenario has no time, and its line ends after the reason.
  auto [plain_out, plain_form] = pretty(colour_off, true);
  EXPECT_FALSE(plain_form->on_test_result(integration, OutcomeOk{}, 1000ms, "", RunState{}));
  EXPECT_FALSE(plain_form->on_test_result(integration, OutcomeIgnored{}, std::nullopt, "", RunState{}));
  EXPECT_EQ(plain_out->transcript, "test i ... ok <1.000s>\ntest i ... ignored, slow\n");

  auto [untimed_out, untimed_form] = pretty(multi_worker_colour());
  EXPECT_FALSE(untimed_form->on_test_result(integration, OutcomeOk{}, 1000ms, "", RunState{}));
  EXPECT_EQ(untimed_out->bytes, "test i ... ok\n");
}

RunState finished(std::size_t passed, std::size_t failed) {
  RunState state;
  state.passed = passed;
  state.failed = failed;
  state.exec_time = 1234ms;
  return state;
}

// Fits only states whose ignored, measured and filtered counts are 0 and whose time is 1234ms, as
// finished() makes them, because those parts are fixed text.
std::string summary_for(const RunState& state) {
  return std::string("\ntest result: ") + (state.failed == 0 ? "ok" : "FAILED") + ". " +
         std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
         " failed; 0 ignored; 0 measured; 0 filtered out; finished in 1.23s\n\n";
}

TEST(PrettyRunEnd, SummaryCountersColourAndVerdict) {
  RunState state;
  state.passed = 1;
  state.failed = 0;
  state.ignored = 3;
  state.measured = 4;
  state.filtered_out = 5;
  // 12.345678 seconds rounds up to 12.35.
  state.exec_time = 12'345'678'000ns;
  {
    auto [out, form] = pretty(multi_worker_colour(), true);
    auto verdict = form->on_run_end(state);
    ASSERT_TRUE(verdict.ok());
    EXPECT_TRUE(verdict.value());
    EXPECT_EQ(out->transcript,
              "\ntest result: <fg 2>ok<reset>. 1 passed; 0 failed; 3 ignored; 4 measured; 5 filtered out; "
              "finished in 12.35s\n\n");
  }
  state.failed = 2;
  // Without a time the line drops the whole last part, its separator included.
  state.exec_time.reset();
  {
    auto [out, form] = pretty(multi_worker_colour(), true);
    auto verdict = form->on_run_end(state);
    // ok() says that the writes worked; the value says whether the run passed, so a failed run
    // gives a result without error that holds false.
    ASSERT_TRUE(verdict.ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_EQ(out->transcript,
              "\ntest result: <fg 1>FAILED<reset>. 1 passed; 2 failed; 3 ignored; 4 measured; 5 filtered out\n\n");
  }
}

TEST(PrettyRunEnd, FailureWithoutOutputHasNoBlockAndNoExtraBlankLine) {
  RunState state = finished(0, 1);
  // No second argument means no captured output, so the block between the two headings is left
  // out, along with the blank line that would follow it.
  state.failures = {record("a")};
  auto [out, form] = pretty();
  ASSERT_TRUE(form->on_run_end(state).ok());
  EXPECT_EQ(out->bytes, "\nfailures:\n\nfailures:\n    a\n" + summary_for(state));
}

TEST(PrettyRunEnd, BlocksInArrivalOrderInOneWriteNamesSortedByBytes) {
  RunState state = finished(0, 4);
  // One newline is added after each output, whether or not it ends in one: first gets its line
  // end, while second, which already has one, is followed by an empty line. beta has no output and
  // appears only among the names. The byte 0xff is not valid UTF-8 and becomes U+FFFD, the three
  // bytes EF BF BD.
  state.failures = {record("alpha", "first"), record("Zeta", "second\n"), record("beta"), record("alphabet", "a\xff")};
  auto [out, form] = pretty();
  ASSERT_TRUE(form->on_run_end(state).ok());

  const std::string blocks =
      "---- alpha stdout ----\nfirst\n"
      "---- Zeta stdout ----\nsecond\n\n"
      "---- alphabet stdout ----\na\xEF\xBF\xBD\n";
  // Byte order puts Zeta first, since Z is 0x5A and a is 0x61, and puts alpha before alphabet, its
  // longer form.
  EXPECT_EQ(out->bytes, "\nfailures:\n\n" + blocks + "\nfailures:\n    Zeta\n    alpha\n    alphabet\n    beta\n" +
                            summary_for(state));
  // Joined bytes cannot show where one write ended, so the writes are searched for a single one
  // holding all the blocks.
  EXPECT_NE(std::find(out->writes.begin(), out->writes.end(), blocks), out->writes.end());
}

TEST(PrettyRunEnd, OnlyTimeLimitFailuresGetTheirOwnSectionAlone) {
  RunState state = finished(1, 1);
  state.time_failures = {record("t", "late")};
  auto [out, form] = pretty();
  ASSERT_TRUE(form->on_run_end(state).ok());
  EXPECT_EQ(out->bytes,
            "\nfailures (time limit exceeded):\n\n---- t stdout ----\nlate\n"
            "\nfailures (time limit exceeded):\n    t\n" +
                summary_for(state));
}

TEST(PrettyRunEnd, SectionsInOrderSuccessesFailuresTimeLimit) {
  RunState state = finished(2, 2);
  state.show_output = true;
  state.successes = {record("s2"), record("s1")};
  state.failures = {record("f")};
  state.time_failures = {record("t")};
  auto [out, form] = pretty();
  ASSERT_TRUE(form->on_run_end(state).ok());
  EXPECT_EQ(out->bytes,
            "\nsuccesses:\n\nsuccesses:\n    s1\n    s2\n"
            "\nfailures:\n\nfailures:\n    f\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    t\n" +
                summary_for(state));
}

TEST(PrettyRunEnd, SuccessesOnlyWithShowOutput) {
  RunState state = finished(1, 0);
  state.successes = {record("s", "printed")};
  auto [out, form] = pretty();
  ASSERT_TRUE(form->on_run_end(state).ok());
  EXPECT_EQ(out->bytes, summary_for(state));
}

TEST(PrettyRun, WholeSingleWorkerRunWithOneFailure) {
  auto [out, form] = pretty();
  RunState state;
  ASSERT_FALSE(form->on_run_begin(2, std::nullopt));
  ASSERT_FALSE(form->on_test_begin(named("a")));
  ASSERT_FALSE(form->on_test_result(named("a"), OutcomeOk{}, std::nullopt, "", state));
  ASSERT_FALSE(form->on_test_begin(named("b")));
  ASSERT_FALSE(form->on_test_result(named("b"), OutcomeFailedWithMessage{"boom"}, std::nullopt, "report\n", state));
  // This replaces the whole state, so the time and failures have to be set after it.
  state = finished(1, 1);
  state.exec_time = 500ms;
  // The block at the end shows this record, not the text given to on_test_result, which is why the
  // note appears there.
  state.failures = {record("b", "report\nnote: boom")};
  auto verdict = form->on_run_end(state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value());
  EXPECT_EQ(out->bytes,
            "\nrunning 2 tests\n"
            "test a ... ok\n"
            "test b ... FAILED\n"
            "\nfailures:\n\n"
            "---- b stdout ----\nreport\nnote: boom\n"
            "\nfailures:\n    b\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.50s\n\n");
  EXPECT_TRUE(out->all_flushed());
}

// Fails each write of an operation in turn: the operation must return the
// error and write nothing after it.
template <class Operation>
void expect_stops_at_each_failing_write(ConsoleFormSettings settings, Operation operation) {
  auto [reference, reference_form] = pretty(settings, true);
  ASSERT_FALSE(operation(*reference_form));
  const std::vector<std::string> writes = reference->writes;
  ASSERT_GT(writes.size(), 1u);
  for (std::size_t n = 1; n <= writes.size(); ++n) {
    auto [out, form] = pretty(settings, true);
    out->fail_at_write = n;
    auto status = operation(*form);
    ASSERT_TRUE(status) << "write " << n;
    EXPECT_EQ(status->os_code, EPIPE);
    // For n = 3 the output must equal the first two writes joined: neither part of the failing
    // write nor anything after it may appear.
    EXPECT_EQ(out->bytes, std::accumulate(writes.begin(), writes.begin() + static_cast<long>(n - 1), std::string()))
        << "write " << n;
  }
}

TEST(PrettyErrors, FirstFailingWriteEndsTheOperation) {
  // Each of the three sections has a record, so the failing write falls in each of them as well as
  // in the summary.
  RunState state = finished(1, 2);
  state.show_output = true;
  state.successes = {record("s", "out")};
  state.failures = {record("f", "out")};
  state.time_failures = {record("t")};
  expect_stops_at_each_failing_write(multi_worker_colour(), [&](ReportFormatter& form) -> IoStatus {
    auto verdict = form.on_run_end(state);
    if (!verdict.ok()) return verdict.error();
    return std::nullopt;
  });

  // With several workers the heading is written at the result too, so its writes are among those
  // made to fail.
  ConsoleFormSettings timed = multi_worker_colour();
  timed.time_options = TimeOptions{};
  TestDescriptor bench = named("b");
  bench.test_type = TestKind::Unit;
  expect_stops_at_each_failing_write(timed, [&](ReportFormatter& form) {
    return form.on_test_result(bench, OutcomeBench{scenario_test::sample_bench()}, 1s, "", RunState{});
  });
}

}  // namespace
}  // namespace scenario
