// The run as a user starts it: which scenarios run, in what order, when the
// run stops early, and what the run log holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Goes to the runs that pass `-Z unstable-options`. The Selection runs and the plain `--logfile`
// runs start without it, so they show what works with no special environment.
const Env kBootstrap{{"SCENARIO_BOOTSTRAP", "1"}};
// Ends in a newline because it is spliced whole into an expected report, right after the panic
// message.
const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// Takes `a` by value, so a literal or a caller's list can be passed and stays unchanged. The order
// matters to callers: `b` lands behind `a` on the command line.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The pretty report of a passing run: "running" line, result lines, summary.
std::string passing_report(const std::string& running, const Lines& results, const std::string& counts) {
  // Blank lines frame the report even when nothing runs: with no results the text is "\nrunning 0
  // tests\n" followed directly by "\ntest result: ok. ...". The `{time}` is literal here and
  // matches output that went through `mask_times`.
  std::string text = "\n" + running + "\n";
  for (const auto& line : results) text += "test " + line + "\n";
  return text + "\ntest result: ok. " + counts + "; finished in {time}\n\n";
}

// One command line and the report it must give. Each entry of `results` is a result line without
// its leading "test ", listed in the order the lines must appear.
struct SelectionCase {
  std::vector<std::string> args;
  std::string running;
  Lines results;
  std::string counts;
};

// Compares the whole masked output, so an extra, missing or reordered line fails the case. Status
// 0 and an empty standard error are required too, so a case may select only scenarios that pass or
// are ignored. The checks do not stop the loop, and `shown` tells which arguments failed.
void expect_sequential_runs(const std::string& program, const std::vector<SelectionCase>& cases, const Env& env = {}) {
  for (const auto& c : cases) {
    // One worker keeps the result lines in a fixed order. The thread option comes before the
    // case's own arguments, because a case may begin with `--`, after which nothing is read as an
    // option.
    const auto r = e2e::run({.program = program, .args = concat({"--test-threads", "1"}, c.args), .env = env});
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(e2e::mask_times(r.out), passing_report(c.running, c.results, c.counts)) << shown;
  }
}

TEST(Selection, FiltersSkipsAndFlagsChooseTheDashboardScenarios) {
  // The dashboard program has two scenarios, and whatever the selection drops is counted as
  // filtered out: one chosen gives 1 passed and 1 filtered out, none chosen gives 0 and 2.
  const std::string both = "2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out";
  const std::string only_one = "1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out";
  const std::string none = "0 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out";
  const std::string note_ok = kNoteEdit + " ... ok";
  const std::string summary_ok = kSummary + " ... ok";
  // Several filters are joined by "or" and do not set the order: `summary note_edit` still reports
  // the note scenario first. An empty filter matches every name, and matching is case-sensitive.
  // `--exact` applies to `--skip` as well, so skipping the fragment `recipient` exactly removes
  // nothing. A skip wins over a matching filter. After `--`, `--list` is just a filter that
  // matches no name. `--bench` alone reports both scenarios as ignored, but `--test` cancels that.
  const std::vector<SelectionCase> cases = {
      {{}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"note_edit"}, "running 1 test", {note_ok}, only_one},
      {{"summary", "note_edit"}, "running 2 tests", {note_ok, summary_ok}, both},
      {{""}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"Note_edit"}, "running 0 tests", {}, none},
      {{"--exact", "note_edit"}, "running 0 tests", {}, none},
      {{"--exact", kSummary}, "running 1 test", {summary_ok}, only_one},
      {{"--skip", "recipient"}, "running 1 test", {note_ok}, only_one},
      {{"--skip", "note", "--skip", "recipient"}, "running 0 tests", {}, none},
      {{"--exact", "--skip", "recipient"}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"--exact", "--skip", kSummary}, "running 1 test", {note_ok}, only_one},
      {{"flows", "--skip", "summary"}, "running 1 test", {note_ok}, only_one},
      {{"--", "--list"}, "running 0 tests", {}, none},
      {{"--ignored"}, "running 0 tests", {}, none},
      {{"--include-ignored"}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"--test"}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"--bench", "--test"}, "running 2 tests", {note_ok, summary_ok}, both},
      {{"--bench"},
       "running 2 tests",
       {kNoteEdit + " ... ignored", kSummary + " ... ignored"},
       "0 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out"},
  };
  expect_sequential_runs(e2e::dashboard_program(), cases);
}

TEST(Selection, IgnoredScenariosRunOnlyWhenAsked) {
  // The fixture holds 14 scenarios, so the counts of each row add up to 14, as in 2 ignored and 12
  // filtered out. A reason such as `slow` is shown only while the scenario is ignored; once it is
  // run, the line ends in a plain `ok`. The failing scenarios of this fixture must stay out of
  // every row, since the helper expects status 0.
  const std::vector<SelectionCase> cases = {
      {{"ignored"},
       "running 2 tests",
       {"ignored_with_reason ... ignored, slow", "ignored_without_reason ... ignored"},
       "0 passed; 0 failed; 2 ignored; 0 measured; 12 filtered out"},
      {{"--ignored"},
       "running 2 tests",
       {"ignored_with_reason ... ok", "ignored_without_reason ... ok"},
       "2 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out"},
      {{"--include-ignored", "ignored"},
       "running 2 tests",
       {"ignored_with_reason ... ok", "ignored_without_reason ... ok"},
       "2 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out"},
      {{"--include-ignored", "--exact", "passes", "ignored_with_reason"},
       "running 2 tests",
       {"ignored_with_reason ... ok", "passes ... ok"},
       "2 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out"},
      {{"--ignored", "--skip", "without"},
       "running 1 test",
       {"ignored_with_reason ... ok"},
       "1 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out"},
      {{"--bench", "--exact", "passes"},
       "running 1 test",
       {"passes ... ignored"},
       "0 passed; 0 failed; 1 ignored; 0 measured; 13 filtered out"},
  };
  expect_sequential_runs(e2e::fixture_program("fixture_outcomes"), cases);
}

// Scenario names in the order their result lines appear.
Lines result_order(const std::string& out) {
  // The leading newline ties a match to the start of a line, and the summary is passed over
  // because a colon follows "result" there. A match ends before the line's own newline, which
  // leaves that newline for the next result line to match.
  static const std::regex line("\ntest ([a-z_0-9]+)( - should panic)? \\.\\.\\. ");
  Lines names;
  // Group 1 is the bare name, without the " - should panic" suffix, so the lists compare with
  // plain scenario names.
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

// Shuffles nothing itself: it puts the switch for unstable options in front of `args`. The
// fail-fast and report-time runs use it for the same reason.
std::vector<std::string> shuffled(std::vector<std::string> args) {
  return concat({"-Z", "unstable-options"}, args);
}

// `env` is added to the bootstrap variable, and `order` holds bare scenario names, as
// `result_order` returns them.
struct SeedCase {
  std::vector<std::string> args;
  Env env;
  std::string running;
  Lines order;
};

TEST(Shuffle, TheSeedSettlesTheOrderAndIsShown) {
  // The seed is shown as a number, so `+42` reads back as 42, and 18446744073709551615 is the
  // largest value 64 unsigned bits hold. A seed on the command line wins over
  // SCENARIO_SHUFFLE_SEED: 1 against 42 gives the order of 1. The seed is shown even when a filter
  // leaves a single scenario with nothing to reorder.
  const std::vector<SeedCase> cases = {
      {{"--shuffle-seed", "1"}, {}, "running 2 tests (shuffle seed: 1)", {kSummary, kNoteEdit}},
      {{"--shuffle-seed", "42"}, {}, "running 2 tests (shuffle seed: 42)", {kNoteEdit, kSummary}},
      {{"--shuffle-seed", "+42"}, {}, "running 2 tests (shuffle seed: 42)", {kNoteEdit, kSummary}},
      {{"--shuffle", "--shuffle-seed", "42"}, {}, "running 2 tests (shuffle seed: 42)", {kNoteEdit, kSummary}},
      {{"--shuffle-seed", "18446744073709551615"}, {}, "running 2 tests (shuffle seed: 18446744073709551615)",
       {kSummary, kNoteEdit}},
      {{}, {{"SCENARIO_SHUFFLE_SEED", "42"}}, "running 2 tests (shuffle seed: 42)", {kNoteEdit, kSummary}},
      {{"--shuffle-seed", "1"}, {{"SCENARIO_SHUFFLE_SEED", "42"}}, "running 2 tests (shuffle seed: 1)",
       {kSummary, kNoteEdit}},
      {{"note_edit", "--shuffle-seed", "1"}, {}, "running 1 test (shuffle seed: 1)", {kNoteEdit}},
  };
  for (const auto& c : cases) {
    Env env = kBootstrap;
    env.insert(c.env.begin(), c.env.end());
    const auto r = e2e::run({.program = e2e::dashboard_program(),
                             .args = shuffled(concat({"--test-threads", "1"}, c.args)),
                             .env = env});
    const std::string shown = ::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check: nothing may be printed before the "running" line.
    EXPECT_EQ(r.out.rfind("\n" + c.running + "\n", 0), 0u) << shown << "\n" << r.out;
    EXPECT_EQ(result_order(r.out), c.order) << shown;
  }
}

TEST(Shuffle, OrderOfTheOutcomesFixtureForOneSeed) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_outcomes"),
                           .args = shuffled({"--test-threads", "1", "--shuffle-seed", "7"}),
                           .env = kBootstrap});
  EXPECT_EQ(r.status, 101);
  // Pins the full order of all 14 scenarios for seed 7; ignored ones take a place in it too. A
  // change to the generator or the shuffle shows up here, and would also make seeds that users
  // noted earlier give another order.
  EXPECT_EQ(result_order(r.out),
            (Lines{"ignored_with_reason", "ignored_without_reason", "prints_to_both_streams", "should_fail_and_does",
                   "throws_runtime_error", "prints_from_a_thread", "should_fail_but_passes", "throws_an_int",
                   "should_fail_with_text", "indexes_past_the_end", "passes", "fails_equality", "fails_condition",
                   "should_fail_wrong_text"}));
}

TEST(Shuffle, AGeneratedSeedReproducesItsOrder) {
  const std::string program = e2e::fixture_program("fixture_outcomes");
  // Three ways to ask for a shuffle without naming a seed: the variable set to 1, the variable set
  // but empty, which counts as set, and the `--shuffle` flag, for which the empty map stands.
  for (const Env& env : {Env{{"SCENARIO_SHUFFLE", "1"}}, Env{{"SCENARIO_SHUFFLE", ""}}, Env{}}) {
    Env all = kBootstrap;
    all.insert(env.begin(), env.end());
    const std::vector<std::string> args =
        env.empty() ? shuffled({"--test-threads", "1", "--shuffle"}) : shuffled({"--test-threads", "1"});
    const auto first = e2e::run({.program = program, .args = args, .env = all});
    std::smatch seed;
    // Must stop the test when it fails, since the second run takes its seed from this match. The
    // match points into `first.out`, which therefore has to outlive it.
    ASSERT_TRUE(std::regex_search(first.out, seed, std::regex("^\nrunning 14 tests \\(shuffle seed: ([0-9]+)\\)\n")))
        << first.out;
    const auto again = e2e::run(
        {.program = program, .args = shuffled({"--test-threads", "1", "--shuffle-seed", seed[1]}), .env = kBootstrap});
    EXPECT_EQ(again.status, first.status);
    // Thread ids and times differ between any two runs, so both are masked before the reports are
    // compared in full.
    EXPECT_EQ(e2e::mask_times(e2e::mask_thread_ids(again.out)), e2e::mask_times(e2e::mask_thread_ids(first.out)));
  }
}

// The start order of a run in the JSON form: the main thread writes each
// scenario's "started" event as it starts it. (Thread ids are no guide:
// they wrap at the system's pid_max on a busy machine.)
Lines start_order(const std::string& json) {
  static const std::regex started("\\{ \"type\": \"test\", \"event\": \"started\", \"name\": \"([a-z_0-9]+)\" \\}");
  Lines names;
  for (std::sregex_iterator it(json.begin(), json.end(), started), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

// With several workers, result lines appear as scenarios finish, so their order proves nothing
// about the shuffle. Runs with one worker are read through `result_order`, and those with more
// through the "started" events.
TEST(Shuffle, OrderIsTheSameOnEveryRunWhateverTheWorkerCount) {
  const std::string program = e2e::fixture_program("fixture_run_noisy");
  const auto run_with = [&](const std::string& threads, const std::string& seed) {
    return e2e::run(
        {.program = program, .args = shuffled({"--test-threads", threads, "--shuffle-seed", seed}), .env = kBootstrap});
  };
  const auto started_with = [&](const std::string& threads) {
    const auto r = e2e::run({.program = program,
                             .args = shuffled({"--format", "json", "--test-threads", threads, "--shuffle-seed", "12345"}),
                             .env = kBootstrap});
    EXPECT_EQ(r.status, 101) << threads << " workers";
    return start_order(r.out);
  };
  const auto sequential = run_with("1", "12345");
  ASSERT_EQ(sequential.status, 101);
  const Lines order = result_order(sequential.out);
  // Guards the comparisons below: if the pattern stopped matching, every list would be empty and
  // they would agree with each other.
  ASSERT_EQ(order.size(), 50u);
  // A sorted list would mean that the seed was accepted but nothing was shuffled.
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
  // Ties the two readings together: with one worker the start events must give the same list as
  // the result lines, which lets that list serve as the reference for 4 and 8 workers.
  EXPECT_EQ(started_with("1"), order);

  EXPECT_EQ(result_order(run_with("1", "12345").out), order);
  for (const std::string threads : {"4", "8"}) EXPECT_EQ(started_with(threads), order) << threads << " workers";
  // An order that was shuffled but did not depend on the seed would pass every check above; this
  // one catches it.
  EXPECT_NE(result_order(run_with("1", "54321").out), order);
}

// Busy for 30 seconds: only --fail-fast keeps the run from waiting for it.
TEST(FailFast, NoNewScenarioStartsAfterTheFirstFailure) {
  // Three scenarios are announced but only the failure is counted; those cut off appear neither as
  // passed nor as ignored or filtered out. The position `10:29` is that of the failing check in
  // the fixture source, so moving that line means changing this text.
  const std::string expected =
      "\nrunning 3 tests\n"
      "test a_fails_at_once ... FAILED\n"
      "\nfailures:\n\n"
      "---- a_fails_at_once stdout ----\n"
      "\nthread 'a_fails_at_once' ({tid}) panicked at tests/fixtures/fixture_run_fail_fast.cpp:10:29:\n"
      "first result\n" +
      kBacktraceNote +
      "\n\nfailures:\n"
      "    a_fails_at_once\n"
      "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
  // With two workers another scenario may already be under way when the first one fails, yet the
  // report must be the same as with one.
  for (const std::string threads : {"1", "2"}) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_run_fail_fast"),
                             .args = shuffled({"--fail-fast", "--test-threads", threads}),
                             .env = kBootstrap,
                             .timeout_seconds = 120});
    EXPECT_EQ(r.status, 101) << threads << " workers";
    EXPECT_EQ(r.err, "") << threads << " workers";
    EXPECT_EQ(e2e::mask_times(e2e::mask_thread_ids(r.out)), expected) << threads << " workers";
  }
}

// A file that cannot be opened reads as an empty string, so a log that was not written shows up as
// a mismatch in the caller's comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Logfile, HoldsOneLinePerResultAndTheReportIsUnchanged) {
  const std::string path = e2e::temp_dir() + "/run.log";
  // The old line must be gone afterwards, which shows that the log is replaced and not appended
  // to. The temporary stream closes at the end of this statement, so the text is on disk before
  // the run starts.
  std::ofstream(path) << "left over from an earlier run\n";
  const std::string program = e2e::fixture_program("fixture_outcomes");
  const auto logged = e2e::run({.program = program, .args = {"--test-threads", "1", "--logfile", path}});
  const auto plain = e2e::run({.program = program, .args = {"--test-threads", "1"}});

  EXPECT_EQ(logged.status, 101);
  // The warning ends without a newline, so the expected text has none either.
  EXPECT_EQ(logged.err, "warning: `--logfile` is deprecated");
  EXPECT_EQ(e2e::mask_times(e2e::mask_thread_ids(logged.out)), e2e::mask_times(e2e::mask_thread_ids(plain.out)));
  // The name comes last in each entry, after the outcome and any message. A message with several
  // lines is written as it is, so one entry can span lines: the one for `should_fail_wrong_text`
  // takes three.
  EXPECT_EQ(read_file(path),
            "failed fails_condition\n"
            "failed fails_equality\n"
            "ignored: slow ignored_with_reason\n"
            "ignored ignored_without_reason\n"
            "failed indexes_past_the_end\n"
            "ok passes\n"
            "failed prints_from_a_thread\n"
            "ok prints_to_both_streams\n"
            "ok should_fail_and_does\n"
            "failed: test did not panic as expected at tests/fixtures/fixture_outcomes.cpp:40:10 should_fail_but_passes\n"
            "ok should_fail_with_text\n"
            "failed: panic did not contain expected string\n"
            "      panic message: \"only hay\"\n"
            " expected substring: \"needle\" should_fail_wrong_text\n"
            "failed: expected panic with string value,\n"
            " found non-string value: `int`\n"
            "     expected substring: \"x\" throws_an_int\n"
            "failed throws_runtime_error\n");
}

TEST(Logfile, ShowsExecutionTimesWhenTheyAreReported) {
  const std::string path = e2e::temp_dir() + "/timed.log";
  const auto r = e2e::run({.program = e2e::dashboard_program(),
                           .args = shuffled({"--report-time", "--test-threads", "1", "--logfile", path}),
                           .env = kBootstrap});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
  // The time follows the name in angle brackets; only its value is masked, so the brackets and the
  // space are still checked.
  EXPECT_EQ(e2e::mask_times(read_file(path)), "ok " + kNoteEdit + " <{time}>\nok " + kSummary + " <{time}>\n");
}

TEST(Logfile, InAMissingFolderEndsTheRunBeforeAnyReport) {
  const std::string path = e2e::temp_dir() + "/no such folder/run.log";
  // Covers both spellings of the option, with the path as a separate argument and joined by `=`.
  // The folder is never created, so opening the log has to fail.
  for (const Lines& args : {Lines{"--logfile", path}, Lines{"--test-threads", "1", "--logfile=" + path}}) {
    const auto r = e2e::run({.program = e2e::dashboard_program(), .args = args});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    // The error follows the warning on the same line, because the warning has no newline of its
    // own. Error 2 is the system's code for a missing file or folder.
    EXPECT_EQ(r.err,
              "warning: `--logfile` is deprecated"
              "error: io error when listing tests: NotFound: No such file or directory (os error 2)\n");
  }
}

}  // namespace
