// Checks as a scenario program runs them: non-fatal failures reported in
// place with the scenario going on, the first one judged as its failure, and
// a file whose other library owns the short check names.

#include <gtest/gtest.h>

#include <string>

#include "process.hpp"

namespace {

// Builds one failure block as it looks after masking, with {tid} in place of the thread number.
// The line and column are positions in the fixture's source, so moving a check there means
// changing the numbers passed here.
std::string report(const std::string& scenario, int line, int column, const std::string& message) {
  return "\nthread '" + scenario + "' ({tid}) panicked at tests/fixtures/fixture_checks_nonfatal.cpp:" +
         std::to_string(line) + ":" + std::to_string(column) + ":\n" + message + "\n";
}

// Expected once per program run, after the first failure report only. That is why the callers add
// it by hand and report() leaves it out.
const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(NonFatalChecks, ReportInPlaceGoOnAndFailWithTheFirstMessage) {
  // One thread fixes the order of the scenarios, and with it which report is the first and carries
  // the note.
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_checks_nonfatal"), .args = {"--test-threads", "1"}});
  EXPECT_EQ(r.status, 101);
  // Failure reports are captured with the scenario's output and shown in its section on standard
  // output, so nothing reaches standard error.
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "\nrunning 6 tests\n"
      "test nonfatal_all_pass ... ok\n"
      "test nonfatal_then_fatal ... FAILED\n"
      "test nonfatal_to_the_end ... FAILED\n"
      "test should_fail_judges_the_first_miss - should panic ... ok\n"
      "test should_fail_sees_only_the_first - should panic ... FAILED\n"
      "test should_fail_with_a_nonfatal_miss - should panic ... ok\n"
      "\nfailures:\n\n"
      "---- nonfatal_then_fatal stdout ----\nbefore\n" +
      report("nonfatal_then_fatal", 14, 3, "assertion `left == right` failed: first miss\n  left: 1\n right: 2") + kNote +
      "after the first miss\n" + report("nonfatal_then_fatal", 16, 3, "second miss") +
      report("nonfatal_then_fatal", 17, 3, "assertion `left < right` failed: fatal stop\n  left: 5\n right: 3") +
      "\n---- nonfatal_to_the_end stdout ----\n" +
      report("nonfatal_to_the_end", 22, 3, "assertion `left >= right` failed\n  left: 1\n right: 2") +
      report("nonfatal_to_the_end", 23, 3, "LIMIT < 2") +
      report("nonfatal_to_the_end", 24, 3,
             "assertion `expression throws` failed\n expression: LIMIT + 1\n     thrown: nothing") +
      "reached the end\n"
      "\n---- should_fail_sees_only_the_first stdout ----\n" +
      report("should_fail_sees_only_the_first", 45, 3, "first") +
      report("should_fail_sees_only_the_first", 46, 3, "second") +
      "note: panic did not contain expected string\n"
      "      panic message: \"first\"\n"
      " expected substring: \"second\"\n"
      "\nfailures:\n"
      "    nonfatal_then_fatal\n"
      "    nonfatal_to_the_end\n"
      "    should_fail_sees_only_the_first\n"
      "\ntest result: FAILED. 3 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
  // The whole output is compared, so a block that is repeated, missing or out of place also fails
  // the test.
  EXPECT_EQ(e2e::mask_thread_ids(e2e::mask_times(r.out)), expected);
}

TEST(PrefixedChecks, AFileWithItsOwnCheckMacroBuildsAndRuns) {
  // `--show-output` is needed to see what the passing scenario printed, as captured output is
  // otherwise shown for failures only.
  const auto r = e2e::run(
      {.program = e2e::fixture_program("fixture_checks_own_macro"), .args = {"--test-threads", "1", "--show-output"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  // The file's own CHECK prints 1 == 2 and its scenario still passes, so the short name there is
  // not the runner's macro, which would have failed. The prefixed check beside it does fail, with
  // the usual report. The section for successes comes before the one for failures.
  const std::string expected =
      "\nrunning 2 tests\n"
      "test prefixed_check_fails ... FAILED\n"
      "test uses_both_kinds_of_check ... ok\n"
      "\nsuccesses:\n\n"
      "---- uses_both_kinds_of_check stdout ----\nown CHECK saw: 1 == 2\n"
      "\n\nsuccesses:\n    uses_both_kinds_of_check\n"
      "\nfailures:\n\n"
      "---- prefixed_check_fails stdout ----\n"
      "\nthread 'prefixed_check_fails' ({tid}) panicked at tests/fixtures/fixture_checks_own_macro.cpp:19:34:\n"
      "assertion `left == right` failed\n  left: 0\n right: 1\n" +
      kNote +
      "\n\nfailures:\n    prefixed_check_fails\n"
      "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
  EXPECT_EQ(e2e::mask_thread_ids(e2e::mask_times(r.out)), expected);
}

}  // namespace
