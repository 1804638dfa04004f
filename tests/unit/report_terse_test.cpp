/*
 * Pins the exact text that the terse console form writes for a run: one character per result, rows
 * ended by a progress count, failure lines, benchmark lines and the closing sections. Tests in the
 * fixture first call its begin, which makes the form with its recording output and drops the run's
 * heading. They then feed results in and compare the bytes, or the transcript where colour
 * matters. The two tests outside the fixture drive the form's operations directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "console_report_harness.hpp"

namespace scenario {
namespace {

using namespace std::chrono_literals;
using scenario_test::make_form;
using scenario_test::named;
using scenario_test::record;

scenario_test::FormUnderTest terse(ConsoleFormSettings s = {}, bool color_terminal = false) {
  return make_form(&make_terse_report, std::move(s), color_terminal);
}

class TerseRun : public ::testing::Test {
 protected:
  // Must come before any other helper, since out_ and form_ are null until then. Only the recorded
  // text is cleared: the count of write calls goes on from the heading, which is why tests that
  // make a write fail set it relative to write_calls.
  void begin(std::size_t planned, ConsoleFormSettings s = {}, bool color_terminal = false) {
    auto built = terse(std::move(s), color_terminal);
    out_ = built.out;
    form_ = std::move(built.form);
    ASSERT_FALSE(form_->on_run_begin(planned, std::nullopt));
    out_->bytes.clear();
    out_->transcript.clear();
  }

  // The state handed over is empty each time, so a progress such as 87/200 can only come from the
  // form's own count of results.
  void result(std::string_view name, const TestOutcome& outcome) {
    ASSERT_FALSE(form_->on_test_result(named(name), outcome, 10ms, "", RunState{}));
  }

  void passes(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) result("p", OutcomeOk{});
  }

  scenario_test::RecordingOutput* out_ = nullptr;
  std::unique_ptr<ReportFormatter> form_;
};

TEST_F(TerseRun, RowOf87ThenProgressStartsAFreshRow) {
  // A row holds 87 characters, and the progress with its newline follows the 87th at once. The
  // failure after it therefore starts at the beginning of a line and writes no second progress.
  begin(200);
  passes(87);
  EXPECT_EQ(out_->bytes, std::string(87, '.') + " 87/200\n");
  result("f", OutcomeFailed{});
  passes(1);
  EXPECT_EQ(out_->bytes, std::string(87, '.') + " 87/200\nf --- FAILED\n.");
}

TEST_F(TerseRun, LastRowIsEndedByTheSummary) {
  begin(88);
  passes(88);
  // The execution time is left unset here, and the summary then has no "finished in" part. The
  // states made by finished() set it to zero and get "finished in 0.00s".
  RunState state;
  state.passed = 88;
  ASSERT_TRUE(form_->on_run_end(state).ok());
  EXPECT_EQ(out_->bytes, std::string(87, '.') +
                             " 87/88\n.\ntest result: ok. 88 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

TEST_F(TerseRun, FailureFirstHasNoProgressBeforeIt) {
  begin(5);
  result("a", OutcomeFailed{});
  EXPECT_EQ(out_->bytes, "a --- FAILED\n");
  // The failed "a" counts as a result too, so this pass is the second and the row ends with 2/5.
  // The count is written before "b" is added to it.
  result("p", OutcomeOk{});
  result("b", OutcomeFailed{});
  EXPECT_EQ(out_->bytes, "a --- FAILED\n. 2/5\nb --- FAILED\n");
}

TEST_F(TerseRun, FailureAfterPassesEndsTheRowWithProgress) {
  begin(5);
  passes(3);
  result("d", OutcomeFailedWithMessage{"boom"});
  EXPECT_EQ(out_->bytes, "... 3/5\nd --- FAILED\n");
  // Three passes and "d" make four, and this pass makes five: hence 5/5 ahead of the next failure
  // line.
  passes(1);
  result("e", OutcomeTimeLimitExceeded{});
  EXPECT_EQ(out_->bytes, "... 3/5\nd --- FAILED\n. 5/5\ne --- FAILED\n");
}

TEST_F(TerseRun, ResultCharactersAndFailureWordAreColoured) {
  ConsoleFormSettings s;
  s.color_enabled = true;
  begin(3, s, true);
  result("p", OutcomeOk{});
  result("i", OutcomeIgnored{});
  result("f", OutcomeFailed{});
  // The transcript shows each colour change in place. Only the result characters and the word
  // FAILED are coloured; the progress and the name stay plain.
  EXPECT_EQ(out_->transcript, "<fg 2>.<reset><fg 3>i<reset> 2/3\nf --- <fg 1>FAILED<reset>\n");
  EXPECT_TRUE(out_->all_flushed());
}

TEST_F(TerseRun, BenchmarkLineWithItsHeadingNotCountedAsAResult) {
  ConsoleFormSettings s;
  s.name_column_width = 5;
  begin(3, s);
  TestDescriptor bench = named("b");
  bench.padding = NamePadding::OnRight;
  // A plain scenario's start writes nothing, while a benchmark's start writes its heading at once,
  // on the row already begun. The name is padded to the width of 5: "b", four spaces, then the
  // separating one.
  ASSERT_FALSE(form_->on_test_begin(named("plain")));
  EXPECT_EQ(out_->bytes, "");
  passes(1);
  ASSERT_FALSE(form_->on_test_begin(bench));
  ASSERT_FALSE(form_->on_test_result(bench, OutcomeBench{scenario_test::sample_bench()}, 1s, "", RunState{}));
  // One dot and one benchmark came before, yet the progress reads 1/3, on a line of its own
  // because the benchmark line has ended the row of dots.
  result("f", OutcomeFailed{});
  EXPECT_EQ(out_->bytes,
            ".test b     ... bench: " + std::string(scenario_test::kSampleBenchText) + "\n 1/3\nf --- FAILED\n");
}

TEST_F(TerseRun, SeveralWorkersWriteTheBenchmarkHeadingAtItsResult) {
  ConsoleFormSettings s;
  s.multi_worker = true;
  begin(1, s);
  TestDescriptor bench = named("b");
  bench.padding = NamePadding::OnRight;
  // With several workers other results may come between a start and its result, so the heading
  // waits and is written together with the figures.
  ASSERT_FALSE(form_->on_test_begin(bench));
  EXPECT_EQ(out_->bytes, "");
  ASSERT_FALSE(form_->on_test_result(bench, OutcomeBench{scenario_test::sample_bench()}, 1s, "", RunState{}));
  EXPECT_EQ(out_->bytes, "test b ... bench: " + std::string(scenario_test::kSampleBenchText) + "\n");
}

TEST_F(TerseRun, ProgressIsRetriedWhenItsWriteFailed) {
  begin(100);
  passes(86);
  // The first write from here is the dot and the second the progress. The result is counted
  // although the call reports an error, so the next failure line first writes the 87/100 still
  // owed.
  out_->fail_at_write = out_->write_calls + 2;  // the progress after the 87th dot
  auto status = form_->on_test_result(named("p"), OutcomeOk{}, std::nullopt, "", RunState{});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->os_code, EPIPE);
  out_->bytes.clear();
  result("f", OutcomeFailed{});
  EXPECT_EQ(out_->bytes, " 87/100\nf --- FAILED\n");
}

TEST_F(TerseRun, FailureLineStopsAtTheFirstFailingWrite) {
  begin(2);
  passes(1);
  // The progress is the first write and succeeds; the name is the second and fails. Nothing after
  // it, not even the rest of the line, reaches the output.
  out_->fail_at_write = out_->write_calls + 2;  // the name, after the progress
  auto status = form_->on_test_result(named("f"), OutcomeFailed{}, std::nullopt, "", RunState{});
  ASSERT_TRUE(status);
  EXPECT_EQ(out_->bytes, ". 1/2\n");
}

RunState finished(std::size_t passed, std::size_t failed, std::size_t ignored) {
  RunState state;
  state.passed = passed;
  state.failed = failed;
  state.ignored = ignored;
  state.exec_time = 0ns;
  return state;
}

TEST_F(TerseRun, TimeLimitFailureIsCountedButNotNamedInTheFailures) {
  begin(2);
  passes(1);
  result("t", OutcomeTimeLimitExceeded{});
  RunState state = finished(1, 1, 0);
  // Time limit failures are in a list of their own, which the sections don't print: both failure
  // headings appear with nothing under them, while the summary and the verdict still count the
  // failure.
  state.time_failures = {record("t", "late")};
  out_->bytes.clear();
  auto verdict = form_->on_run_end(state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value());
  EXPECT_EQ(out_->bytes,
            "\nfailures:\n\nfailures:\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

TEST_F(TerseRun, SectionsAsInThePrettyForm) {
  begin(3);
  RunState state = finished(2, 1, 0);
  state.show_output = true;
  // Given out of order to show that the names are sorted. "s2" has no output, so it is listed by
  // name but gets no stdout block.
  state.successes = {record("s2"), record("s1", "said")};
  state.failures = {record("f", "report\nnote: boom")};
  ASSERT_TRUE(form_->on_run_end(state).ok());
  EXPECT_EQ(out_->bytes,
            "\nsuccesses:\n\n---- s1 stdout ----\nsaid\n\nsuccesses:\n    s1\n    s2\n"
            "\nfailures:\n\n---- f stdout ----\nreport\nnote: boom\n\nfailures:\n    f\n"
            "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

TEST(TerseRunEnd, IgnoreMessageLineOnlyForASingleScenarioIgnoredWithAReason) {
  TestDescriptor with_reason = named("a");
  with_reason.ignore_message = "slow";
  const std::string summary =
      "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n";
  struct Case {
    std::size_t planned;
    TestDescriptor ignored;
    std::string expected;
  };
  // The extra line needs both a planned count of one and a reason. The last case ignores one
  // scenario with a reason but planned two, so only the summary is written.
  const Case cases[] = {
      {1, with_reason, summary + "test: a, ignore_message: slow\n\n"},
      {1, named("a"), summary},
      {2, with_reason, summary},
  };
  for (const Case& c : cases) {
    auto [out, form] = terse();
    ASSERT_FALSE(form->on_run_begin(c.planned, std::nullopt));
    RunState state = finished(0, 0, 1);
    state.ignores = {RunRecord{c.ignored, ""}};
    out->bytes.clear();
    auto verdict = form->on_run_end(state);
    ASSERT_TRUE(verdict.ok());
    EXPECT_TRUE(verdict.value());
    EXPECT_EQ(out->bytes, c.expected);
  }
}

TEST(TerseTexts, SharedWithThePrettyForm) {
  auto [out, form] = terse();
  EXPECT_FALSE(form->on_discovery_begin());
  EXPECT_FALSE(form->on_test_listed(named("a"), "test"));
  ListingState listing;
  listing.tests = 1;
  EXPECT_FALSE(form->on_discovery_end(listing));
  EXPECT_FALSE(form->on_run_begin(2, 42));
  EXPECT_FALSE(form->on_test_long_running(named("a")));
  // The first number is the total time and the second the compilation time, in seconds.
  EXPECT_FALSE(form->on_merged_times(1, 2));
  EXPECT_EQ(out->bytes,
            "a: test\n"
            "\nrunning 2 tests (shuffle seed: 42)\n"
            "test a has been running for over 60 seconds\n"
            "all doctests ran in 1.00s; merged doctests compilation took 2.00s\n");
}

}  // namespace
}  // namespace scenario
