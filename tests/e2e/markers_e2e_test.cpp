// Programs whose scenarios the markers declare: prefixed markers beside
// another library's macro, grouped names in listings, filters and the JUnit
// report, and a registry that names two entries alike.

#include <gtest/gtest.h>

#include <string>

#include "process.hpp"

namespace {

const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

e2e::RunResult run_marker_names(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return e2e::run({.program = e2e::fixture_program("fixture_marker_names"), .args = std::move(args), .env = env});
}

TEST(Markers, GroupedAndPrefixedEntriesAreListedByTheirFullNames) {
  const auto r = run_marker_names({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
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
  const Case cases[] = {
      {{"parsing::"}, "parsing::accepts_digits: test\nparsing::rejects_letters: test\n\n2 tests, 0 benchmarks\n"},
      {{"--exact", "parsing::accepts_digits"}, "parsing::accepts_digits: test\n\n1 test, 0 benchmarks\n"},
      {{"--exact", "accepts_digits"}, "0 tests, 0 benchmarks\n"},
      {{"--skip", "parsing", "--skip", "io::"}, "measures_nothing: benchmark\nplain_case: test\n\n1 test, 1 benchmark\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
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
  for (const char* element : {"<testcase classname=\"parsing\" name=\"accepts_digits\" time=\"",
                              "<testcase classname=\"parsing\" name=\"rejects_letters\" time=\""})
    EXPECT_NE(r.out.find(element), std::string::npos) << element << " in\n" << r.out;
  EXPECT_NE(r.out.find("tests=\"2\" skipped=\"0\""), std::string::npos) << r.out;
}

TEST(Markers, ARegistryWithTwoEntriesOfOneNameIsRefusedAtStart) {
  // Whatever was asked: the registry is refused before the command line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--list"}, {"parses_numbers"}, {"--format", "json", "-Z", "unstable-options"}}) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_duplicate_names_main"),
                             .args = args,
                             .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
    const std::string what = args.empty() ? "no arguments" : args[0];
    EXPECT_EQ(r.status, 101) << what;
    EXPECT_EQ(r.out, "") << what;
    const std::string err = e2e::mask_thread_ids(r.err);
    EXPECT_EQ(err.rfind("\nthread 'main' ({tid}) panicked at runner/src/", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with(":\ntwo scenarios are registered with the name `parses_dates`; each scenario needs a "
                              "name of its own\n" +
                              kBacktraceNote))
        << err;
  }
}

}  // namespace
