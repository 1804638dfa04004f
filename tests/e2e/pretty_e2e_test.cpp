// The pretty report, byte for byte, of runs in which scenarios end in every
// way a scenario can.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Passed by the two tests that give `-Z unstable-options`; the other tests run without it.
const Env kBootstrap{{"SCENARIO_BOOTSTRAP", "1"}};
// In the expected texts the note follows just the first failure report of a process. Later
// `report_of` calls therefore leave their `note` argument empty, and a test that selects other
// scenarios sees the note move to another block.
const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// `env` is laid over a filtered copy of this process's environment, so a `SCENARIO_` variable set
// in the developer's shell does not reach the fixture and cannot change the expected bytes.
e2e::RunResult run_outcomes(std::vector<std::string> args, Env env = {}) {
  return e2e::run({.program = e2e::fixture_program("fixture_outcomes"), .args = std::move(args), .env = std::move(env)});
}

// Replaces the parts that differ between runs by the same `{tid}` and `{time}` marks that the
// expected texts contain. The two patterns match different text, so their order does not matter.
std::string masked(const std::string& out) { return e2e::mask_times(e2e::mask_thread_ids(out)); }

// Builds the already masked form of a report, with its leading blank line. For `fails_equality`,
// 16 and 3 the place reads `fixture_outcomes.cpp:16:3:`. The positions are written out in the
// tests, so adding or moving a line in the fixture means changing them here too.
std::string report_of(const std::string& name, int line, int column, const std::string& message,
                      const std::string& note = "") {
  return "\nthread '" + name + "' ({tid}) panicked at tests/fixtures/fixture_outcomes.cpp:" + std::to_string(line) +
         ":" + std::to_string(column) + ":\n" + message + "\n" + note;
}

// An exception thrown on the scenario's own line (the scenario at column 10).
std::string thrown_report_of(const std::string& name, int line, const std::string& message) {
  // The place comes from `e2e::thrown_at` instead of being joined here as in `report_of`; both
  // line arguments are the scenario's own line.
  return "\nthread '" + name + "' ({tid}) panicked at " +
         e2e::thrown_at("tests/fixtures/fixture_outcomes.cpp", line, line, 10) + ":\n" + message + "\n";
}

// Sorted by name, which is also the order of a one-thread run without a shuffle seed. The 14 lines
// are 4 ok, 8 FAILED and 2 ignored, and must agree with `kFailedSummary`.
const std::string kResultLines =
    "test fails_condition ... FAILED\n"
    "test fails_equality ... FAILED\n"
    "test ignored_with_reason ... ignored, slow\n"
    "test ignored_without_reason ... ignored\n"
    "test indexes_past_the_end ... FAILED\n"
    "test passes ... ok\n"
    "test prints_from_a_thread ... FAILED\n"
    "test prints_to_both_streams ... ok\n"
    "test should_fail_and_does - should panic ... ok\n"
    "test should_fail_but_passes - should panic ... FAILED\n"
    "test should_fail_with_text - should panic ... ok\n"
    "test should_fail_wrong_text - should panic ... FAILED\n"
    "test throws_an_int - should panic ... FAILED\n"
    "test throws_runtime_error ... FAILED\n";

// The closing list of names, sorted however the scenarios ran, so the sequential, shuffled and
// parallel tests share it. Its heading is the same text as the one above the output blocks: a
// search from the front finds the blocks first.
const std::string kFailedNames =
    "\nfailures:\n"
    "    fails_condition\n"
    "    fails_equality\n"
    "    indexes_past_the_end\n"
    "    prints_from_a_thread\n"
    "    should_fail_but_passes\n"
    "    should_fail_wrong_text\n"
    "    throws_an_int\n"
    "    throws_runtime_error\n";

// Fits full runs only. Tests that select scenarios by name spell out their own counts.
const std::string kFailedSummary =
    "\ntest result: FAILED. 4 passed; 8 failed; 2 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";

TEST(PrettyReport, WholeSequentialRunOfTheOutcomesFixture) {
  // One thread fixes the order of the lines and blocks and decides which report carries the note;
  // without it the whole text could not be compared at once.
  const auto r = run_outcomes({"--test-threads", "1"});
  // Text a scenario printed comes before its failure report inside the block, as `before the
  // check` does. `prints_to_both_streams` passed, so its output is absent here; it takes
  // `--show-output` to see it.
  const std::string expected =
      "\nrunning 14 tests\n" + kResultLines +
      "\nfailures:\n"
      "\n"
      "---- fails_condition stdout ----\n" +
      report_of("fails_condition", 19, 29, "arithmetic is off", kNote) +
      "\n"
      "---- fails_equality stdout ----\n"
      "before the check\n" +
      report_of("fails_equality", 16, 3,
                "assertion `left == right` failed: texts differ\n"
                "  left: \"actual \\\"text\\\"\\t\"\n"
                " right: \"expected\"") +
      "\n"
      "---- indexes_past_the_end stdout ----\n" +
      report_of("indexes_past_the_end", 50, 9, "index out of bounds: the len is 1 but the index is 5") +
      "\n"
      "---- prints_from_a_thread stdout ----\n"
      "from a helper thread\n" +
      report_of("prints_from_a_thread", 29, 3, "fails after the thread printed") +
      "\n"
      "---- should_fail_but_passes stdout ----\n"
      "note: test did not panic as expected at tests/fixtures/fixture_outcomes.cpp:40:10\n"
      "---- should_fail_wrong_text stdout ----\n" +
      report_of("should_fail_wrong_text", 42, 69, "only hay") +
      "note: panic did not contain expected string\n"
      "      panic message: \"only hay\"\n"
      " expected substring: \"needle\"\n"
      "---- throws_an_int stdout ----\n" +
      thrown_report_of("throws_an_int", 46, "scenario raised a value of type `int`, which is not a text") +
      "note: expected panic with string value,\n"
      " found non-string value: `int`\n"
      "     expected substring: \"x\"\n"
      "---- throws_runtime_error stdout ----\n" +
      thrown_report_of("throws_runtime_error", 44, "std::runtime_error: not a check") + "\n" + kFailedNames + kFailedSummary;
  // 101 is the status expected whenever a scenario failed; the run below in which both scenarios
  // pass expects 0.
  EXPECT_EQ(r.status, 101);
  // The failure reports and what scenarios wrote to standard error belong in the blocks on
  // standard output, so nothing may be left on this stream.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out), expected);
}

// The "---- {name} stdout ----" headings of a report, in order.
Lines block_order(const std::string& out) {
  // A match consumes the newline on both sides of the heading. Two headings on adjacent lines
  // would share one newline and the second would be missed, so this relies on each block having at
  // least one line of content.
  static const std::regex heading("\n---- ([a-z_0-9]+) stdout ----\n");
  Lines names;
  for (std::sregex_iterator it(out.begin(), out.end(), heading), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

TEST(PrettyReport, OutputBlocksKeepArrivalOrderWhileNamesAreSorted) {
  // This seed starts the failing scenarios in this order, one at a time.
  const Lines arrival = {"throws_runtime_error", "prints_from_a_thread", "should_fail_but_passes", "throws_an_int",
                         "indexes_past_the_end", "fails_equality",       "fails_condition",        "should_fail_wrong_text"};
  const auto r = run_outcomes({"-Z", "unstable-options", "--test-threads", "1", "--shuffle-seed", "7"}, kBootstrap);
  const std::string out = masked(r.out);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(block_order(out), arrival);
  // The extra newline is the blank line that ends the last block; `kFailedNames` begins with its
  // own.
  EXPECT_TRUE(out.ends_with("\n" + kFailedNames + kFailedSummary)) << out;
  // The process's first failure report, the one with the note, belongs to
  // should_fail_and_does, which passed: no block shows the note.
  EXPECT_EQ(out.find(kNote), std::string::npos) << out;
  // The searched text runs on into the next heading, which proves that nothing, the note included,
  // stands between this report and the end of its block.
  EXPECT_NE(out.find("---- throws_runtime_error stdout ----\n" +
                     thrown_report_of("throws_runtime_error", 44, "std::runtime_error: not a check") + "\n---- prints_from_a_thread"),
            std::string::npos)
      << out;
}

// Text after the last newline is dropped: `a\nb` yields only `a`. Both callers pass text that ends
// in a newline.
Lines sorted_lines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(PrettyReport, ParallelRunWritesEachResultLineWhole) {
  // With eight threads the finishing order can change from run to run, so lines and headings are
  // compared after sorting, and the block contents, where the note could be in any report, are not
  // compared.
  const auto r = run_outcomes({"--test-threads", "8"});
  const std::string out = masked(r.out);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  // `rfind` with position 0 is a prefix test. It is an ASSERT because the `substr` below cuts off
  // exactly this header.
  ASSERT_EQ(out.rfind("\nrunning 14 tests\n", 0), 0u) << out;
  const auto results_end = out.find("\nfailures:\n");
  // Finds the heading of the blocks, not of the names. Without this stop, `npos` would turn the
  // length computed below into a huge number.
  ASSERT_NE(results_end, std::string::npos) << out;
  const std::string results = out.substr(std::string("\nrunning 14 tests\n").size(),
                                         results_end - std::string("\nrunning 14 tests\n").size());
  // Sorting keeps duplicates, so a line that is missing, printed twice or broken up by another
  // thread's output makes the lists differ.
  EXPECT_EQ(sorted_lines(results), sorted_lines(kResultLines));
  Lines blocks = block_order(out);
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (Lines{"fails_condition", "fails_equality", "indexes_past_the_end", "prints_from_a_thread",
                           "should_fail_but_passes", "should_fail_wrong_text", "throws_an_int",
                           "throws_runtime_error"}));
  EXPECT_TRUE(out.ends_with("\n" + kFailedNames + kFailedSummary)) << out;
}

TEST(PrettyReport, ShowOutputAddsTheSuccessesSection) {
  // The names select by substring: `passes` also takes `should_fail_but_passes`, and `prints`
  // takes two scenarios. That makes 4 tests and leaves 14 - 4 = 10 filtered out.
  const auto r = run_outcomes({"--test-threads", "1", "--show-output", "passes", "prints"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  // `passes` printed nothing, so it has no block but is still in the list of names. The note is
  // now with `prints_from_a_thread`, the first scenario to fail in this process.
  EXPECT_EQ(masked(r.out),
            "\nrunning 4 tests\n"
            "test passes ... ok\n"
            "test prints_from_a_thread ... FAILED\n"
            "test prints_to_both_streams ... ok\n"
            "test should_fail_but_passes - should panic ... FAILED\n"
            "\nsuccesses:\n"
            "\n"
            "---- prints_to_both_streams stdout ----\n"
            "to stdout\n"
            "to stderr\n"
            "\n"
            "\nsuccesses:\n"
            "    passes\n"
            "    prints_to_both_streams\n"
            "\nfailures:\n"
            "\n"
            "---- prints_from_a_thread stdout ----\n"
            "from a helper thread\n" +
                report_of("prints_from_a_thread", 29, 3, "fails after the thread printed", kNote) +
                "\n"
                "---- should_fail_but_passes stdout ----\n"
                "note: test did not panic as expected at tests/fixtures/fixture_outcomes.cpp:40:10\n"
                "\nfailures:\n"
                "    prints_from_a_thread\n"
                "    should_fail_but_passes\n"
                "\ntest result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; 10 filtered out; finished in "
                "{time}\n\n");
}

TEST(PrettyReport, ShowOutputWithQuietSuccessesListsOnlyTheirNames) {
  // `--exact` keeps `passes` from also selecting `should_fail_but_passes`, so 2 run and 12 are
  // filtered out.
  const auto r = run_outcomes({"--test-threads", "1", "--show-output", "--exact", "passes", "should_fail_and_does"});
  EXPECT_EQ(r.status, 0);
  // A scenario that should panic and does has its report captured as output, so a passing one
  // shows up with a block, and here with the note.
  EXPECT_EQ(masked(r.out),
            "\nrunning 2 tests\n"
            "test passes ... ok\n"
            "test should_fail_and_does - should panic ... ok\n"
            "\nsuccesses:\n"
            "\n"
            "---- should_fail_and_does stdout ----\n" +
                report_of("should_fail_and_does", 36, 59, "expected failure", kNote) +
                "\n"
                "\nsuccesses:\n"
                "    passes\n"
                "    should_fail_and_does\n"
                "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out; finished in "
                "{time}\n\n");
}

TEST(PrettyReport, ReportTimeShowsTimesOfRunScenariosOnly) {
  // The three filters select 2, 2 and 1 scenarios: 5 run or are ignored, and 14 - 5 = 9 are
  // filtered out.
  const std::vector<std::string> args = {"-Z", "unstable-options", "--report-time", "--test-threads", "1",
                                         "passes",  "ignored",          "fails_cond"};
  // The same bytes are expected through a pipe and through a terminal. `run` sets the terminal to
  // raw mode, so no carriage returns are added.
  for (const bool terminal : {false, true}) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_outcomes"),
                             .args = args,
                             .env = kBootstrap,
                             .stdout_pty = terminal});
    EXPECT_EQ(r.status, 101);
    // Holds for the terminal run as well, where the program finds no `TERM` in its environment.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    // Checked on the raw output, because masking would hide the digits. A match looks like `ok
    // <0.001s>`, with three decimals.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\ntest passes \\.\\.\\. ok <[0-9]+\\.[0-9]{3}s>\n"))) << r.out;
    EXPECT_EQ(masked(r.out),
              "\nrunning 5 tests\n"
              "test fails_condition ... FAILED <{time}>\n"
              "test ignored_with_reason ... ignored, slow\n"
              "test ignored_without_reason ... ignored\n"
              "test passes ... ok <{time}>\n"
              "test should_fail_but_passes - should panic ... FAILED <{time}>\n"
              "\nfailures:\n"
              "\n"
              "---- fails_condition stdout ----\n" +
                  report_of("fails_condition", 19, 29, "arithmetic is off", kNote) +
                  "\n"
                  "---- should_fail_but_passes stdout ----\n"
                  "note: test did not panic as expected at tests/fixtures/fixture_outcomes.cpp:40:10\n"
                  "\nfailures:\n"
                  "    fails_condition\n"
                  "    should_fail_but_passes\n"
                  "\ntest result: FAILED. 1 passed; 2 failed; 2 ignored; 0 measured; 9 filtered out; finished in "
                  "{time}\n\n");
  }
}

}  // namespace
