// Programs whose scenarios the markers declare: prefixed markers beside
// another library's macro, grouped names in listings, filters and the JUnit
// report, and a registry that names two entries alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "process.hpp"

namespace {

// Ends in a line feed because it is matched as the very end of standard error.
const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// Adds no options of its own, so a caller that wants an unstable format must pass both -Z
// unstable-options and SCENARIO_BOOTSTRAP.
e2e::RunResult run_marker_names(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return e2e::run({.program = e2e::fixture_program("fixture_marker_names"), .args = std::move(args), .env = env});
}

TEST(Markers, GroupedAndPrefixedEntriesAreListedByTheirFullNames) {
  const auto r = run_marker_names({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Tests and benchmarks share one list sorted by full name, which puts the benchmark between two
  // tests; the totals count the two kinds apart.
  EXPECT_EQ(r.out,
            "io::files::opens_nothing: test\n"
            "measures_nothing: benchmark\n"
            "parsing::accepts_digits: test\n"
            "parsing::rejects_letters: test\n"
            "plain_case: test\n"
            "\n4 tests, 1 benchmark\n");
}

TEST(Markers, AFileWithAnotherLibrarysBenchmarkMacroRunsItsScenarios) {
  // accepts_digits fails if the other library's macro was replaced.
  const auto r = run_marker_names({"--test-threads", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The listing has 4 tests and 1 benchmark, yet 5 tests run: without --bench the benchmark runs
  // like a test and counts as passed, not as measured. With the ignored one left out, that makes 4
  // passed.
  EXPECT_EQ(e2e::mask_times(r.out),
            "\nrunning 5 tests\n"
            "test io::files::opens_nothing ... ignored, no disk\n"
            "test measures_nothing ... ok\n"
            "test parsing::accepts_digits ... ok\n"
            "test parsing::rejects_letters - should panic ... ok\n"
            "test plain_case ... ok\n"
            "\ntest result: ok. 4 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in {time}\n\n");
}

TEST(Markers, FiltersSelectByTheGroupedName) {
  struct Case {
    std::vector<std::string> args;
    std::string listing;
  };
  // A plain filter may be a part of the full name, while --exact wants all of it, so
  // "accepts_digits" without its group selects nothing. Several --skip options add up: of five
  // entries "parsing" removes two and "io::" one, which leaves two. An empty listing also loses
  // the blank line before the totals.
  const Case cases[] = {
      {{"parsing::"}, "parsing::accepts_digits: test\nparsing::rejects_letters: test\n\n2 tests, 0 benchmarks\n"},
      {{"--exact", "parsing::accepts_digits"}, "parsing::accepts_digits: test\n\n1 test, 0 benchmarks\n"},
      {{"--exact", "accepts_digits"}, "0 tests, 0 benchmarks\n"},
      {{"--skip", "parsing", "--skip", "io::"}, "measures_nothing: benchmark\nplain_case: test\n\n1 test, 1 benchmark\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // With --list the selection can be read off without running a scenario.
    args.push_back("--list");
    const auto r = run_marker_names(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, c.listing) << args[0];
  }
}

TEST(Markers, JunitClassNameIsTheGroupAndTheCaseNameTheRest) {
  const auto r = run_marker_names({"parsing", "--format", "junit", "-Z", "unstable-options"},
                                  {{"SCENARIO_BOOTSTRAP", "1"}});
  EXPECT_EQ(r.status, 0) << r.out;
  // The elements are matched up to the opening quote of the time, so its value does not matter.
  for (const char* element : {"<testcase classname=\"parsing\" name=\"accepts_digits\" time=\"",
                              "<testcase classname=\"parsing\" name=\"rejects_letters\" time=\""})
    EXPECT_NE(r.out.find(element), std::string::npos) << element << " in\n" << r.out;
  // Scenarios dropped by the filter are not reported as skipped: five are registered, but the
  // document counts the 2 selected ones and 0 skipped.
  EXPECT_NE(r.out.find("tests=\"2\" skipped=\"0\""), std::string::npos) << r.out;
}

TEST(Markers, ARegistryWithTwoEntriesOfOneNameIsRefusedAtStart) {
  // Whatever was asked: the registry is refused before the command line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--list"}, {"parses_numbers"}, {"--format", "json", "-Z", "unstable-options"}}) {
    // The variable is set for every argument set, so that the JSON request cannot be turned down
    // for want of it instead of for the registry.
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_duplicate_names_main"),
                             .args = args,
                             .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
    const std::string what = args.empty() ? "no arguments" : args[0];
    EXPECT_EQ(r.status, 101) << what;
    // Nothing may reach standard output, not even the start of a JSON stream: the refusal goes to
    // standard error alone.
    EXPECT_EQ(r.out, "") << what;
    const std::string err = e2e::mask_thread_ids(r.err);
    // Searching backwards from position 0 can match at the start and nowhere else, so this is a
    // prefix test. The source file and position after runner/src/ are left open, and the next
    // check picks the text up again at the colon behind them.
    EXPECT_EQ(err.rfind("\nthread 'main' ({tid}) panicked at runner/src/", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with(":\ntwo scenarios are registered with the name `parses_dates`; each scenario needs a "
                              "name of its own\n" +
                              kBacktraceNote))
        << err;
  }
}

}  // namespace

namespace {

e2e::RunResult run_marker_lookup(std::vector<std::string> args) {
  return e2e::run({.program = e2e::fixture_program("fixture_marker_lookup"), .args = std::move(args)});
}

// The section of a failure report that holds one scenario's output.
std::string output_of(const std::string& out, const std::string& name) {
  const std::string heading = "---- " + name + " stdout ----\n";
  const std::size_t start = out.find(heading);
  // Returning a readable note instead of an empty string lets a failed comparison say which
  // section was missing.
  if (start == std::string::npos) return "(no output section for " + name + ")";
  const std::size_t from = start + heading.size();
  // The section ends at the nearest of three followers: another heading, the list of failures or
  // the list of successes. Each pattern starts with the line feed that the report adds, so the
  // capture keeps its own: "a\n" followed by "\n---- " gives "a\n". Starting at from keeps the
  // section's own heading out of the search.
  const std::size_t stop = std::min({out.find("\n---- ", from), out.find("\n\nfailures:\n", from),
                                     out.find("\n\nsuccesses:\n", from)});
  // When none of the three is found, stop is npos and the count reaches past the end, so substr
  // takes all the rest.
  return out.substr(start + heading.size(), stop - start - heading.size());
}

}  // namespace

TEST(Markers, GroupsAndCasesNamedLikeTheFilesOwnNamesCompileAndKeepTheirRegisteredNames) {
  const auto r = run_marker_lookup({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Names sort by byte value, so groups that start with a capital come first: Value:: stands
  // before context::.
  EXPECT_EQ(r.out,
            "Bare::needs_no_set_up: test\n"
            "Reader::reads_a_template_argument_named_here: test\n"
            "SIMD::parses_sse2: test\n"
            "SetUpFails::body_does_not_run: test\n"
            "SetUpNotes::body_does_not_run_either: test\n"
            "Steps::fatal_check_still_tears_down: test\n"
            "Steps::sees_what_set_up_did: test\n"
            "TearDownFails::first_failure_is_the_payload: test\n"
            "TearDownFails::passing_body_fails: test\n"
            "Value::is_the_type_of_that_name: test\n"
            "context::one: test\n"
            "context::two: test\n"
            "context::wrong: test\n"
            "helper::sees_the_namespace_it_stands_in: test\n"
            "itoa::u32toa: test\n"
            "table::ignored: test\n"
            "table::one: test\n"
            "table::two: test\n"
            "table::wrong: test\n"
            "\n19 tests, 0 benchmarks\n");
}

TEST(Markers, FixturesAndRunTimeScenariosGetTheirVerdicts) {
  const auto r = run_marker_lookup({"--test-threads", "1"});
  // Six of the fixture's scenarios fail on purpose, so 101 is the expected end of this run.
  EXPECT_EQ(r.status, 101);
  for (const char* line : {"test Bare::needs_no_set_up ... ok\n", "test Value::is_the_type_of_that_name ... ok\n",
                           "test itoa::u32toa ... ok\n", "test Reader::reads_a_template_argument_named_here ... ok\n",
                           "test helper::sees_the_namespace_it_stands_in ... ok\n",
                           "test SetUpFails::body_does_not_run ... FAILED\n",
                           "test SetUpNotes::body_does_not_run_either ... FAILED\n",
                           "test Steps::fatal_check_still_tears_down ... FAILED\n",
                           "test Steps::sees_what_set_up_did ... ok\n",
                           "test TearDownFails::first_failure_is_the_payload - should panic ... ok\n",
                           "test TearDownFails::passing_body_fails ... FAILED\n", "test context::one ... ok\n",
                           "test context::wrong ... FAILED\n", "test table::ignored ... ignored, later\n",
                           "test table::two ... ok\n", "test table::wrong ... FAILED\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  // The totals also cover the three scenarios not looked for above, SIMD::parses_sse2,
  // context::two and table::one: they must have passed, as nine passes are named and 12 + 6 + 1
  // makes the 19 listed.
  EXPECT_NE(r.out.find("test result: FAILED. 12 passed; 6 failed; 1 ignored;"), std::string::npos) << r.out;
}

TEST(Markers, AFixtureIsBuiltSetUpRunAndTornDownAroundItsBodyEvenWhenAFatalCheckEndsIt) {
  // The passing scenario's output would stay hidden without --show-output, and its order of steps
  // is compared below.
  const auto r = run_marker_lookup({"--test-threads", "1", "--show-output", "Steps::"});
  EXPECT_EQ(output_of(r.out, "Steps::sees_what_set_up_did"), "construct\nset-up\nbody\ntear-down\ndestroy\n");
  const std::string fatal = output_of(r.out, "Steps::fatal_check_still_tears_down");
  EXPECT_EQ(fatal.find("not reached"), std::string::npos) << fatal;
  // Looked for in two pieces, which leaves room for the failed check's own report between the body
  // and the tear-down. The destructor has to run as well, after the tear-down.
  EXPECT_NE(fatal.find("construct\nset-up\nbody\n"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find("tear-down\ndestroy\n"), std::string::npos) << fatal;
}

TEST(Markers, AFailedSetUpSkipsTheBodyAndTheFirstFailureIsThePayload) {
  // Filters add up, and "SetUp" is a part of both SetUpFails and SetUpNotes, so three groups run
  // here.
  const auto r = run_marker_lookup({"--test-threads", "1", "--show-output", "SetUp", "TearDownFails::"});
  for (const char* name : {"SetUpFails::body_does_not_run", "SetUpNotes::body_does_not_run_either"})
    EXPECT_EQ(output_of(r.out, name).find("body ran"), std::string::npos) << output_of(r.out, name);
  // A failed set-up skips the body but not the tear-down, which can then release whatever was
  // already set up.
  EXPECT_NE(output_of(r.out, "SetUpFails::body_does_not_run").find("tear-down after a failed set-up"),
            std::string::npos);
  // should_fail("body failed") passes only if the body's failure, not the
  // tear-down's that came after it, is the payload.
  EXPECT_NE(r.out.find("test TearDownFails::first_failure_is_the_payload - should panic ... ok"), std::string::npos)
      << r.out;
  // The body passes here, so the tear-down's failure is the one that decides the verdict.
  EXPECT_NE(output_of(r.out, "TearDownFails::passing_body_fails").find("tear-down failed"), std::string::npos);
}

TEST(Markers, RunTimeScenariosCarryTheirOwnData) {
  const auto r = run_marker_lookup({"--test-threads", "1", "--show-output", "table::", "context::"});
  // The line is built from the entry's own name and number; those of another entry would mean that
  // the scenarios share their data.
  EXPECT_EQ(output_of(r.out, "table::one"), "owned closure of one expects 2\n");
  const std::string wrong = output_of(r.out, "context::wrong");
  // Checks the values that were compared, not just the verdict, so a failure for some other reason
  // does not pass for this one.
  EXPECT_NE(wrong.find("  left: 4\n right: 5"), std::string::npos) << wrong;
}

TEST(Markers, TypedAndValueScenariosAreOnePerTypeAndPerValue) {
  const auto listing = e2e::run({.program = e2e::fixture_program("fixture_families"), .args = {"--list"}});
  // Typed groups carry their index before the "::", so their cases repeat under numbers/0 and
  // numbers/1. Value scenarios carry the value after the case name, as in is_even/7, or an index,
  // as in the texts and repeats groups. The group numbers/2 has one case where the other two have
  // both.
  EXPECT_EQ(listing.out,
            "even::is_even/2: test\n"
            "even::is_even/4: test\n"
            "even::is_even/7: test\n"
            "halves::are_not_whole/0.5: test\n"
            "halves::are_not_whole/1.5: test\n"
            "numbers/0::half_is_zero: test\n"
            "numbers/0::zero_is_falsy: test\n"
            "numbers/1::half_is_zero: test\n"
            "numbers/1::zero_is_falsy: test\n"
            "numbers/2::zero_is_falsy: test\n"
            "repeats::are_named_by_index/0: test\n"
            "repeats::are_named_by_index/1: test\n"
            "texts::are_named_by_index/0: test\n"
            "texts::are_named_by_index/1: test\n"
            "words::are_short/alpha: test\n"
            "words::are_short/beta: test\n"
            "\n16 tests, 0 benchmarks\n");
  // Parallel, each with its own capture: the failures are the ones the values make.
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_families"), .args = {"--test-threads", "8"}});
  EXPECT_EQ(r.status, 101);
  for (const char* line : {"test even::is_even/7 ... FAILED\n", "test numbers/1::half_is_zero ... FAILED\n",
                           "test words::are_short/alpha ... FAILED\n", "test words::are_short/beta ... ok\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  // 13 and 3 make up the 16 listed scenarios, so besides the three failures named above no other
  // can have failed.
  EXPECT_NE(r.out.find("test result: FAILED. 13 passed; 3 failed;"), std::string::npos) << r.out;
  // The half comes out as 0.5 in numbers/1, while the case of the same name passes in numbers/0.
  EXPECT_NE(output_of(r.out, "numbers/1::half_is_zero").find("  left: 0.5\n right: 0"), std::string::npos) << r.out;
  // Each records where its group stands, as SCENARIO_IN does.
  const auto json = e2e::run({.program = e2e::fixture_program("fixture_families"),
                              .args = {"--list", "--format", "json", "-Z", "unstable-options", "--exact",
                                       "even::is_even/2", "numbers/0::half_is_zero"},
                              .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
  // Line and column are tied to the text of fixture_families.cpp: a line added above these groups
  // moves them, and the numbers here must follow. The two entries come from different groups and
  // so have different places.
  for (const char* place : {"\"name\": \"even::is_even/2\", \"ignore\": false, \"ignore_message\": \"\", "
                            "\"source_path\": \"tests/fixtures/fixture_families.cpp\", \"start_line\": 15, "
                            "\"start_col\": 12,",
                            "\"name\": \"numbers/0::half_is_zero\", \"ignore\": false, \"ignore_message\": \"\", "
                            "\"source_path\": \"tests/fixtures/fixture_families.cpp\", \"start_line\": 13, "
                            "\"start_col\": 16,"})
    EXPECT_NE(json.out.find(place), std::string::npos) << place << " in\n" << json.out;
}
