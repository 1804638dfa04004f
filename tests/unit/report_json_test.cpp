/*
 * Drives a JSON report formatter through its callbacks and compares the text it writes, byte for
 * byte, with the expected lines. The fixture pairs the formatter with a recording output that
 * keeps one string per write, so a line split over two writes would show. The closing line takes
 * its counts from the RunState passed in, not from the results seen before, so the tests fill that
 * state in themselves. Most callbacks return an optional error, while on_run_end returns either an
 * error or whether the run passed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "machine_report_support.hpp"
#include "text/json.hpp"

namespace {

using namespace scenario;
using namespace scenario_test;
using namespace std::chrono_literals;

class JsonReportTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so the recorded writes and the counts
  // in state start afresh.
  MachineForm json = make_machine_form(make_json_report);
  RunState state;

  // The single line the last operation wrote.
  std::string last_line() const { return json.out->writes.empty() ? "" : json.out->writes.back(); }
};

TEST_F(JsonReportTest, RunWithOnePassingAndOneFailingScenarioWritesSixLines) {
  const TestDescriptor note = note_edit_scenario();
  const TestDescriptor summary = summary_scenario();
  ReportFormatter& form = *json.form;

  EXPECT_FALSE(form.on_run_begin(2, std::nullopt));
  EXPECT_FALSE(form.on_test_begin(note));
  // Both scenarios start before either ends, and the second to start finishes first. Lines follow
  // the order of the calls, and the name in each result ties it to its start.
  EXPECT_FALSE(form.on_test_begin(summary));
  EXPECT_FALSE(form.on_test_result(summary, OutcomeOk{}, std::nullopt, "", state));
  state.passed = 1;
  EXPECT_FALSE(form.on_test_result(note, OutcomeFailed{}, std::nullopt, kFailureReport, state));
  state.failed = 1;
  state.total = 2;
  // 12'300'000 ns is 0.0123 s, the exec_time of the closing line.
  state.exec_time = 12'300'000ns;
  const IoResult<bool> end = form.on_run_end(state);

  ASSERT_TRUE(end.ok());
  // The end line was written without an error, but one failed scenario makes the verdict false.
  EXPECT_FALSE(end.value());
  // Key order is part of the comparison: a start line has the event before the name, a result line
  // the name before the event.
  const std::vector<std::string> expected = {
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n",
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + std::string(kNoteEditName) + "\" }\n",
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + std::string(kSummaryName) + "\" }\n",
      "{ \"type\": \"test\", \"name\": \"" + std::string(kSummaryName) + "\", \"event\": \"ok\" }\n",
      "{ \"type\": \"test\", \"name\": \"" + std::string(kNoteEditName) + "\", \"event\": \"failed\", \"stdout\": \"" +
          json_escape(kFailureReport) + "\" }\n",
      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1, \"ignored\": 0, \"measured\": 0, "
      "\"filtered_out\": 0, \"exec_time\": 0.0123 }\n",
  };
  EXPECT_EQ(json.out->writes, expected);
  EXPECT_TRUE(json.out->each_write_flushed());
  // The expected text is itself built with json_escape, so this separate check looks for a
  // backslash followed by n, to prove that line breaks in the report really were escaped.
  EXPECT_NE(expected[4].find("\\nthread 'note_edit"), std::string::npos);
}

TEST_F(JsonReportTest, ListingWritesStartEntriesAndEnd) {
  TestDescriptor bench;
  bench.name = "bench \"fast\"";
  bench.ignore = true;
  // The quote in the name and the tab here check that the fields of a listing are escaped too.
  bench.ignore_message = "needs\tquiet machine";
  bench.source_path = "benches/fast.cpp";
  bench.start_line = 1;
  bench.start_col = 2;
  bench.end_line = 3;
  bench.end_col = 40;
  // The closing line's total is tests plus benchmarks, 2 + 1 = 3. The ignored benchmark is already
  // among them, so ignored is not added.
  ListingState listing;
  listing.tests = 2;
  listing.benchmarks = 1;
  listing.ignored = 1;

  EXPECT_FALSE(json.form->on_discovery_begin());
  EXPECT_FALSE(json.form->on_test_listed(note_edit_scenario(), "test"));
  EXPECT_FALSE(json.form->on_test_listed(summary_scenario(), "test"));
  EXPECT_FALSE(json.form->on_test_listed(bench, "benchmark"));
  EXPECT_FALSE(json.form->on_discovery_end(listing));

  // Four backslashes in this literal are two in the string, which is how JSON writes the single
  // one in the path.
  const std::string path = "crates\\\\app\\\\tests\\\\dashboard_edit_integration_tests.cpp";
  const std::vector<std::string> expected = {
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n",
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + std::string(kNoteEditName) +
          "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" + path +
          "\", \"start_line\": 49, \"start_col\": 4, \"end_line\": 49, \"end_col\": 79 }\n",
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + std::string(kSummaryName) +
          "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"" + path +
          "\", \"start_line\": 107, \"start_col\": 4, \"end_line\": 107, \"end_col\": 63 }\n",
      "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"bench \\\"fast\\\"\", \"ignore\": true, "
      "\"ignore_message\": \"needs\\tquiet machine\", \"source_path\": \"benches/fast.cpp\", \"start_line\": 1, "
      "\"start_col\": 2, \"end_line\": 3, \"end_col\": 40 }\n",
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 1, \"total\": 3, \"ignored\": 1 }\n",
  };
  EXPECT_EQ(json.out->writes, expected);
  // A size counted by hand, line feed included, guards the expected text against a slip in its own
  // quoting.
  EXPECT_EQ(expected[0].size(), 42u);
  EXPECT_TRUE(json.out->each_write_flushed());
}

TEST_F(JsonReportTest, RunStartCarriesTheShuffleSeed) {
  EXPECT_FALSE(json.form->on_run_begin(2, 7));
  EXPECT_EQ(last_line(), "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, \"shuffle_seed\": 7 }\n");
  // The largest 64-bit value must keep its last digit: passed through a double it would come out
  // as 18446744073709551616.
  EXPECT_FALSE(json.form->on_run_begin(0, 18446744073709551615ull));
  EXPECT_EQ(last_line(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0, \"shuffle_seed\": 18446744073709551615 }\n");
}

// One row of the result table: the arguments for on_test_result and the members that must follow
// the name. An absent time or ignore message must leave its member out, not write it as null or
// empty.
struct ResultCase {
  const char* what;
  TestOutcome outcome;
  std::optional<Duration> exec_time;
  std::string output;
  bool show_output;
  std::optional<std::string_view> ignore_message;
  std::string members;  // everything after the name
};

TEST_F(JsonReportTest, ResultLineMembersFollowOutcomeTimeAndOutput) {
  // A failure shows its output with show_output off, a pass only with it on, and empty output
  // gives no stdout member. Times are in seconds without trailing zeros: 250ms is 0.25, 2s is 2
  // and 3s + 4'200'000ns is 3.0042. Exceeding the time limit is reported as failed, with the
  // reason at the end.
  const ResultCase cases[] = {
      {"ok", OutcomeOk{}, {}, "", false, {}, "\"event\": \"ok\""},
      {"ok hides output", OutcomeOk{}, {}, "hi\n", false, {}, "\"event\": \"ok\""},
      {"ok shows output", OutcomeOk{}, {}, "hi\n", true, {}, "\"event\": \"ok\", \"stdout\": \"hi\\n\""},
      {"ok with nothing to show", OutcomeOk{}, {}, "", true, {}, "\"event\": \"ok\""},
      {"failed shows output", OutcomeFailed{}, {}, "boom", false, {}, "\"event\": \"failed\", \"stdout\": \"boom\""},
      {"failed without output", OutcomeFailed{}, {}, "", false, {}, "\"event\": \"failed\""},
      {"time before output before message", OutcomeFailedWithMessage{"panicked after reporting success"}, 250ms,
       "x\n", false, {},
       "\"event\": \"failed\", \"exec_time\": 0.25, \"stdout\": \"x\\n\", "
       "\"message\": \"panicked after reporting success\""},
      {"ignored with reason", OutcomeIgnored{}, {}, "", false, "not \"today\"",
       "\"event\": \"ignored\", \"message\": \"not \\\"today\\\"\""},
      {"ignored without reason", OutcomeIgnored{}, {}, "", false, {}, "\"event\": \"ignored\""},
      {"time limit", OutcomeTimeLimitExceeded{}, 2s, "slow\n", false, {},
       "\"event\": \"failed\", \"exec_time\": 2, \"stdout\": \"slow\\n\", \"reason\": \"time limit exceeded\""},
      {"whole seconds plus nanos", OutcomeOk{}, 3s + 4'200'000ns, "", false, {},
       "\"event\": \"ok\", \"exec_time\": 3.0042"},
  };
  for (const ResultCase& c : cases) {
    TestDescriptor desc = summary_scenario();
    // The text for an ignored test comes from its descriptor and not from the outcome, so each row
    // sets it on a new descriptor.
    desc.ignore_message = c.ignore_message;
    // state is shared by the rows, so the flag is set each time, or a row would inherit the one
    // before.
    state.show_output = c.show_output;
    EXPECT_FALSE(json.form->on_test_result(desc, c.outcome, c.exec_time, c.output, state));
    EXPECT_EQ(last_line(), "{ \"type\": \"test\", \"name\": \"" + std::string(kSummaryName) + "\", " + c.members + " }\n")
        << c.what;
  }
  EXPECT_TRUE(json.out->each_write_flushed());
}

TEST_F(JsonReportTest, BenchmarkLineHasMedianSpreadAndThroughput) {
  TestDescriptor desc;
  desc.name = "sum_1k";
  BenchSummary summary;
  summary.median = 1500.5;
  summary.min = 1490;
  summary.max = 1510;
  // The deviation is the spread, max - min = 1510 - 1490 = 20. The sum, the run time and the
  // printed text are given as well but must not appear in the line.
  summary.sum = 99999;
  EXPECT_FALSE(json.form->on_test_result(desc, OutcomeBench{summary}, 1s, "printed", state));
  EXPECT_EQ(last_line(), "{ \"type\": \"bench\", \"name\": \"sum_1k\", \"median\": 1500.5, \"deviation\": 20 }\n");
  // Without a throughput the first line has no such member; once set, it is added at the end.
  summary.mib_per_second = 512;
  EXPECT_FALSE(json.form->on_test_result(desc, OutcomeBench{summary}, std::nullopt, "", state));
  EXPECT_EQ(last_line(),
            "{ \"type\": \"bench\", \"name\": \"sum_1k\", \"median\": 1500.5, \"deviation\": 20, \"mib_per_second\": 512 }\n");
}

TEST_F(JsonReportTest, RunEndOfAPassingRun) {
  state.passed = 2;
  state.ignored = 1;
  state.measured = 4;
  state.filtered_out = 3;
  // One second and five nanoseconds need nine decimals. Printed with a stream's default six
  // significant digits, this would come out as 1.
  state.exec_time = 1'000'000'005ns;
  const IoResult<bool> end = json.form->on_run_end(state);
  ASSERT_TRUE(end.ok());
  // Ignored and filtered-out scenarios do not spoil the verdict: with failed at 0 the value is
  // true and the event is ok.
  EXPECT_TRUE(end.value());
  EXPECT_EQ(last_line(),
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 1, \"measured\": 4, "
            "\"filtered_out\": 3, \"exec_time\": 1.000000005 }\n");
}

TEST_F(JsonReportTest, TimingReportLine) {
  // These times are plain numbers, not durations, and the small one must appear as a decimal
  // without an exponent.
  EXPECT_FALSE(json.form->on_merged_times(12.5, 0.0042));
  EXPECT_EQ(last_line(), "{ \"type\": \"report\", \"total_time\": 12.5, \"compilation_time\": 0.0042 }\n");
}

TEST_F(JsonReportTest, TextsAreEscapedAndOutputRepaired) {
  TestDescriptor desc;
  desc.name = "tab\there \x1B caf\xC3\xA9 a/b \\";
  EXPECT_FALSE(json.form->on_test_begin(desc));
  EXPECT_EQ(last_line(),
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"tab\\there \\u001b caf\xC3\xA9 a/b \\\\\" }\n");
  EXPECT_FALSE(json.form->on_test_long_running(desc));
  EXPECT_EQ(last_line(),
            "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"tab\\there \\u001b caf\xC3\xA9 a/b \\\\\" }\n");
  desc.name = "n";
  // Captured output can hold bytes that are not UTF-8, which JSON text may not contain. FF and FE
  // each become one U+FFFD, written as EF BF BD, and the line ending is escaped.
  EXPECT_FALSE(json.form->on_test_result(desc, OutcomeFailed{}, std::nullopt, "bad \xFF\xFE\r\n", state));
  EXPECT_EQ(last_line(),
            "{ \"type\": \"test\", \"name\": \"n\", \"event\": \"failed\", \"stdout\": \"bad "
            "\xEF\xBF\xBD\xEF\xBF\xBD\\r\\n\" }\n");
}

TEST_F(JsonReportTest, FailedWriteIsReturnedAndNothingElseIsWritten) {
  json.out->fail_at_write = 1;
  const IoStatus status = json.form->on_test_begin(summary_scenario());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->os_code, EPIPE);
  EXPECT_TRUE(json.out->writes.empty());
  // The formatter must stop at the failed write, without going on to flush.
  EXPECT_TRUE(json.out->flush_points.empty());

  // The failed attempt above counted as write 1, so the next one is number 2.
  json.out->fail_at_write = 2;
  const IoResult<bool> end = json.form->on_run_end(state);
  // Here the result holds an error and has no verdict, unlike a failed run, which is ok() with the
  // value false.
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().os_code, EPIPE);
  EXPECT_TRUE(json.out->writes.empty());
}

}  // namespace
