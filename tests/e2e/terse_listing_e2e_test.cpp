// The terse report and the listing, as a user sees them from real programs.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;

// Expected from several listings below: the junit form, run settings such as --color always and a
// log file must leave the pretty listing unchanged.
const std::string kPrettyListing = kNoteEdit + ": test\n" + kSummary + ": test\n\n2 tests, 0 benchmarks\n";

std::string dots(std::size_t n) { return std::string(n, '.'); }

// The leading line feed ends the row of characters: after ".." the result follows on the next
// line, but after a row closed by "87/87" and its own line feed it leaves an empty line. Measured
// is fixed at 0, so the benchmark test spells out its own result line.
std::string summary(const std::string& word, int passed, int failed, int ignored, int filtered = 0) {
  return "\ntest result: " + word + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
         " failed; " + std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in {time}\n\n";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table fixture: REPORT_TABLE spells its scenarios, e.g. "3p1f1p".
e2e::RunResult run_table(const std::string& shape, std::vector<std::string> args,
                         std::map<std::string, std::string> env = {}) {
  // Replaces any REPORT_TABLE in env, so the shape argument decides alone.
  env["REPORT_TABLE"] = shape;
  env["SCENARIO_BOOTSTRAP"] = "1";
  return e2e::run({.program = e2e::fixture_program("fixture_report_table_main"), .args = std::move(args), .env = env});
}

TEST(TerseE2e, DashboardRunIsTwoDots) {
  // No worker count is needed here: both results are dots, so their order can't show.
  const auto r = e2e::run({.program = e2e::dashboard_program(), .args = {"-q"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 2 tests\n.." + summary("ok", 2, 0, 0));
}

// One run of the table fixture and what it must print. The label becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
struct TerseCase {
  std::string label;
  std::string shape;
  std::vector<std::string> extra_args;
  std::map<std::string, std::string> env;
  std::string expected;  // with the suite time masked
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TerseCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const TerseCase& c, std::ostream* os) { *os << c.label; }

std::vector<TerseCase> terse_cases() {
  // The first heading opens the captured outputs, none here, and the second the names of the
  // failed scenarios. Each case adds the names itself, since a scenario that failed just by its
  // time limit is not named.
  const std::string fail_section = "\nfailures:\n\nfailures:\n";
  // A row holds 87 characters and then the number of results so far: 200 gives rows ending in 87
  // and 174 and a last one of 26 with no count. A failure takes a line of its own and first closes
  // a started row with its count, "... 3/5"; when it comes first, as in 1f1p, there is no row to
  // close. With limits of 0,0 both scenarios of 1p1f fail, yet case_001 alone is named while the
  // result counts 2.
  return {
      {"rows_of_87_with_progress", "200p", {}, {},
       "\nrunning 200 tests\n" + dots(87) + " 87/200\n" + dots(87) + " 174/200\n" + dots(26) +
           summary("ok", 200, 0, 0),
       0},
      {"88_of_88_leaves_one_dot_on_the_second_row", "88p", {}, {},
       "\nrunning 88 tests\n" + dots(87) + " 87/88\n." + summary("ok", 88, 0, 0), 0},
      {"87_of_87_ends_with_the_progress", "87p", {}, {},
       "\nrunning 87 tests\n" + dots(87) + " 87/87\n" + summary("ok", 87, 0, 0), 0},
      {"failure_first_has_no_progress", "1f1p", {}, {},
       "\nrunning 2 tests\ncase_000 --- FAILED\n." + fail_section + "    case_000\n" + summary("FAILED", 1, 1, 0),
       101},
      {"three_passes_then_a_failure_of_five", "3p1f1p", {}, {},
       "\nrunning 5 tests\n... 3/5\ncase_003 --- FAILED\n." + fail_section + "    case_003\n" +
           summary("FAILED", 4, 1, 0),
       101},
      // The failure counts as a result: 4 + 87 fills the next row exactly.
      {"failure_counts_towards_progress", "3p1f87p", {}, {},
       "\nrunning 91 tests\n... 3/91\ncase_003 --- FAILED\n" + dots(87) + " 91/91\n" + fail_section +
           "    case_003\n" + summary("FAILED", 90, 1, 0),
       101},
      {"ignored_is_an_i", "1p1I1p", {}, {}, "\nrunning 3 tests\n.i." + summary("ok", 2, 0, 1), 0},
      {"time_limit_failures_are_not_named", "2p", {"--ensure-time", "-Z", "unstable-options"},
       {{"SCENARIO_TIME_INTEGRATION", "0,0"}},
       "\nrunning 2 tests\ncase_000 --- FAILED\ncase_001 --- FAILED\n" + fail_section + summary("FAILED", 0, 2, 0),
       101},
      {"time_limit_beside_an_ordinary_failure", "1p1f", {"--ensure-time", "-Z", "unstable-options"},
       {{"SCENARIO_TIME_INTEGRATION", "0,0"}},
       "\nrunning 2 tests\ncase_000 --- FAILED\ncase_001 --- FAILED\n" + fail_section + "    case_001\n" +
           summary("FAILED", 0, 2, 0),
       101},
      {"no_times_with_report_time", "1o1p", {"--report-time", "-Z", "unstable-options"}, {},
       "\nrunning 2 tests\n.." + summary("ok", 2, 0, 0), 0},
      {"show_output_lists_successes", "1o1p", {"--show-output"}, {},
       "\nrunning 2 tests\n..\nsuccesses:\n\n---- case_000 stdout ----\nprinted\n\n\nsuccesses:\n    case_000\n"
       "    case_001\n" +
           summary("ok", 2, 0, 0),
       0},
      {"single_ignored_with_reason_names_it", "i", {}, {},
       "\nrunning 1 test\ni" + summary("ok", 0, 0, 1) + "test: case_000, ignore_message: slow\n\n", 0},
      {"single_ignored_without_reason", "I", {}, {}, "\nrunning 1 test\ni" + summary("ok", 0, 0, 1), 0},
      {"two_ignored_with_reason", "2i", {}, {}, "\nrunning 2 tests\nii" + summary("ok", 0, 0, 2), 0},
      {"single_ignored_left_after_filtering", "ip", {"--exact", "case_000"}, {},
       "\nrunning 1 test\ni" + summary("ok", 0, 0, 1, 1) + "test: case_000, ignore_message: slow\n\n", 0},
  };
}

class TerseRun : public testing::TestWithParam<TerseCase> {};

TEST_P(TerseRun, PrintsExactly) {
  const TerseCase& c = GetParam();
  // One worker fixes the order of the results; with more, the dot of 1f1p could come before the
  // failure line.
  std::vector<std::string> args{"-q", "--test-threads", "1"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  const auto r = run_table(c.shape, args, c.env);
  EXPECT_EQ(e2e::mask_times(r.out), c.expected);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

// The cases get their labels as name suffixes, for example
// Cases/TerseRun.PrintsExactly/87_of_87_ends_with_the_progress.
INSTANTIATE_TEST_SUITE_P(Cases, TerseRun, testing::ValuesIn(terse_cases()),
                         [](const auto& info) { return info.param.label; });

// Several workers: the characters may come in any order, the rows not.
TEST(TerseE2e, ParallelRunKeepsRowsOf87) {
  const auto r = run_table("100p", {"-q", "--test-threads", "4"});
  EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 100 tests\n" + dots(87) + " 87/100\n" + dots(13) +
                                        summary("ok", 100, 0, 0));
  EXPECT_EQ(r.status, 0);
}

// A benchmark's result is a line of its own, even amid the row of
// characters; its samples vary, their layout does not.
TEST(TerseE2e, BenchmarkResultIsALine) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_report_bench"),
                           .args = {"--bench", "-q", "--test-threads", "1"}});
  // Exactly 14 characters must stand between "bench: " and " ns/iter", for instance nine spaces
  // and 12.34. A result in another layout isn't replaced, so the comparison below fails.
  const std::string out = std::regex_replace(
      e2e::mask_times(r.out), std::regex("bench: [ 0-9,.]{14} ns/iter \\(\\+/- [0-9,]+\\.[0-9]{2}\\)\n"),
      "bench: {samples}\n");
  // With --bench the scenario that is no benchmark is ignored and prints its "i"; the benchmark's
  // line starts right after it, hence "itest".
  EXPECT_EQ(out, "\nrunning 2 tests\nitest measures_sum ... bench: {samples}\n\ntest result: ok. 0 passed; 0 failed; "
                 "1 ignored; 1 measured; 0 filtered out; finished in {time}\n\n");
  EXPECT_EQ(r.status, 0);
}

struct ListingCase {
  std::string label;
  std::vector<std::string> args;
  std::string expected;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

std::vector<ListingCase> dashboard_listing_cases() {
  // The part both JSON entries share. The line and column numbers after it are those of the two
  // scenarios in the named source file, so moving them there changes what is expected here.
  const std::string json_entry = "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
                                 "\"crates/app/tests/dashboard_edit_integration_tests.cpp\", ";
  // With nothing selected the pretty form still prints its counts and the JSON form its opening
  // and closing events, while the terse form prints nothing. The noun follows the number: "1 test"
  // but "0 tests".
  return {
      {"pretty", {"--list"}, kPrettyListing},
      {"only_ignored_selects_none", {"--list", "--ignored"}, "0 tests, 0 benchmarks\n"},
      {"terse_only_ignored_prints_nothing", {"--list", "--ignored", "-q"}, ""},
      {"include_ignored", {"--list", "--include-ignored"}, kPrettyListing},
      {"terse", {"--list", "-q"}, kNoteEdit + ": test\n" + kSummary + ": test\n"},
      {"junit_lists_as_pretty", {"--list", "--format", "junit", "-Z", "unstable-options"}, kPrettyListing},
      {"filtered", {"--list", "recipient"}, kSummary + ": test\n\n1 test, 0 benchmarks\n"},
      {"run_settings_change_nothing",
       {"--list", "--test-threads", "3", "--show-output", "--color", "always", "--report-time", "-Z",
        "unstable-options"},
       kPrettyListing},
      {"json",
       {"--list", "--format", "json", "-Z", "unstable-options"},
       "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
       "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" +
           kNoteEdit + "\", " + json_entry +
           "\"start_line\": 49, \"start_col\": 4, \"end_line\": 49, \"end_col\": 79 }\n"
           "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" +
           kSummary + "\", " + json_entry +
           "\"start_line\": 107, \"start_col\": 4, \"end_line\": 107, \"end_col\": 63 }\n"
           "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, \"total\": 2, "
           "\"ignored\": 0 }\n"},
      {"json_only_ignored",
       {"--list", "--ignored", "--format", "json", "-Z", "unstable-options"},
       "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
       "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 0, \"total\": 0, "
       "\"ignored\": 0 }\n"},
  };
}

class DashboardListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DashboardListing, PrintsExactly) {
  const auto r = e2e::run(
      {.program = e2e::dashboard_program(), .args = GetParam().args, .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
  EXPECT_EQ(r.out, GetParam().expected);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DashboardListing, testing::ValuesIn(dashboard_listing_cases()),
                         [](const auto& info) { return info.param.label; });

TEST(ListingE2e, LogFileNamesEachEntryAndNoCounts) {
  const std::string log = e2e::temp_dir() + "/listing.log";
  {
    // The inner block closes the file, so the old line is written out before the program starts;
    // its absence afterwards shows that the log is replaced and not appended to.
    std::ofstream stale(log);
    stale << "left from before\n";
  }
  const auto r = e2e::run({.program = e2e::dashboard_program(), .args = {"--list", "--logfile", log}});
  EXPECT_EQ(r.out, kPrettyListing);
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(log), "test " + kNoteEdit + "\ntest " + kSummary + "\n");
}

TEST(ListingE2e, UncreatableLogFileFailsBeforeAnyOutput) {
  const auto r = e2e::run(
      {.program = e2e::dashboard_program(), .args = {"--list", "--logfile", e2e::temp_dir() + "/no/such/dir/log"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 101);
  // Just the fixed start of the message is compared; the text after the colon is left open.
  EXPECT_NE(r.err.find("error: io error when listing tests: "), std::string::npos) << r.err;
}

TEST(ListingE2e, BenchmarksAreCountedApart) {
  // The four entries are two passes, a benchmark and an ignored scenario; the ignored one is
  // listed like any test, which makes 3 tests and 1 benchmark.
  const auto r = run_table("2p1b1i", {"--list"});
  EXPECT_EQ(r.out, "case_000: test\ncase_001: test\ncase_002: benchmark\ncase_003: test\n\n3 tests, 1 benchmark\n");
  EXPECT_EQ(r.status, 0);

  const std::string log = e2e::temp_dir() + "/bench.log";
  // -q drops the counts from the output, and the log puts the kind before the name where the
  // output puts it after.
  const auto logged = run_table("1p1b", {"--list", "-q", "--logfile", log});
  EXPECT_EQ(logged.out, "case_000: test\ncase_001: benchmark\n");
  EXPECT_EQ(read_file(log), "test case_000\nbenchmark case_001\n");
}

TEST(ListingE2e, BenchmarkMarkerListsAsBenchmark) {
  const std::string program = e2e::fixture_program("fixture_report_bench");
  EXPECT_EQ(e2e::run({.program = program, .args = {"--list"}}).out,
            "checks_sum: test\nmeasures_sum: benchmark\n\n1 test, 1 benchmark\n");
  // The end column lies one past the name: checks_sum has 10 characters and spans 10 to 20,
  // measures_sum has 12 and spans 11 to 23.
  EXPECT_EQ(e2e::run({.program = program, .args = {"--list", "--format", "json", "-Z", "unstable-options"},
                      .env = {{"SCENARIO_BOOTSTRAP", "1"}}})
                .out,
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"checks_sum\", \"ignore\": false, "
            "\"ignore_message\": \"\", \"source_path\": \"tests/fixtures/fixture_report_bench.cpp\", \"start_line\": 9, "
            "\"start_col\": 10, \"end_line\": 9, \"end_col\": 20 }\n"
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"measures_sum\", \"ignore\": false, "
            "\"ignore_message\": \"\", \"source_path\": \"tests/fixtures/fixture_report_bench.cpp\", \"start_line\": 11, "
            "\"start_col\": 11, \"end_line\": 11, \"end_col\": 23 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, \"total\": 2, "
            "\"ignored\": 0 }\n");
}

TEST(ListingE2e, JsonListingShowsKindsAndIgnoreMarks) {
  // The entries of the table fixture are expected at one and the same place, so this tail, with
  // its closing brace and line feed, serves them all.
  const std::string where = "\"source_path\": \"tests/fixtures/fixture_report_table_main.cpp\", \"start_line\": 1, "
                            "\"start_col\": 1, \"end_line\": 1, \"end_col\": 9 }\n";
  const auto all = run_table("1b1i", {"--list", "--format", "json", "-Z", "unstable-options"});
  EXPECT_EQ(all.out,
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"case_000\", \"ignore\": false, "
            "\"ignore_message\": \"\", " +
                where +
                "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"case_001\", \"ignore\": true, "
                "\"ignore_message\": \"slow\", " +
                where +
                "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, \"total\": 2, "
                "\"ignored\": 1 }\n");

  // Selecting only ignored entries clears their mark.
  const auto only = run_table("1b1i", {"--list", "--ignored", "--format", "json", "-Z", "unstable-options"});
  // The benchmark is not selected, which leaves a total of 1. The reason "slow" stays although the
  // mark and the ignored count are cleared.
  EXPECT_EQ(only.out,
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"case_001\", \"ignore\": false, "
            "\"ignore_message\": \"slow\", " +
                where +
                "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, \"total\": 1, "
                "\"ignored\": 0 }\n");
}

}  // namespace
