// Failure reports point at the code that failed: an exception at the line
// that threw it (with its type), backtrace frames by function and
// file:line, a crash by the function and line of the faulting frame. Where
// the runner was built without libbacktrace, the reports keep the
// scenario's position and the symbol table's names.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "process.hpp"

namespace {

const std::string kFixture = "fixture_throw_sites";
const std::string kFile = "tests/fixtures/fixture_throw_sites.cpp";

e2e::RunResult run_scenario(const std::string& name, std::map<std::string, std::string> env = {}) {
  return e2e::run({.program = e2e::fixture_program(kFixture), .args = {"--exact", name}, .env = std::move(env)});
}

// The report's two first lines: where, and what.
std::string report_head(const std::string& thread, const std::string& place, const std::string& message) {
  return "\nthread '" + thread + "' ({tid}) panicked at " + place + ":\n" + message + "\n";
}

TEST(ThrowSites, AnExceptionIsReportedWhereItWasThrownWithItsType) {
  struct Case {
    std::string scenario;
    std::string thread;
    int throw_line;     // the line of the throw, or of the program's call that threw
    int scenario_line;  // where the scenario stands (its name at column 10)
    std::string message;
  };
  const std::vector<Case> cases{
      {"throws_in_a_called_function", "throws_in_a_called_function", 14, 23,
       "std::runtime_error: database unreachable"},
      // Thrown inside the C++ library: the program's own frame that called it.
      {"throws_from_the_standard_library", "throws_from_the_standard_library", 15, 24,
       "std::out_of_range: vector::_M_range_check: __n (which is 2) >= this->size() (which is 1)"},
      {"throws_on_a_thread_it_started", "<unnamed>", 14, 25, "std::runtime_error: database unreachable"},
  };
  for (const Case& c : cases) {
    const auto r = run_scenario(c.scenario);
    EXPECT_EQ(r.status, 101) << c.scenario;
    const std::string place = e2e::thrown_at(kFile, c.throw_line, c.scenario_line, 10);
    EXPECT_NE(e2e::mask_thread_ids(r.out).find(report_head(c.thread, place, c.message)), std::string::npos)
        << c.scenario << ":\n"
        << r.out;
  }
}

// With no line table in the program, the report stands where the scenario
// does, and the type still comes first.
TEST(ThrowSites, WithoutDebugInformationTheReportStandsAtTheScenario) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"throws_in_a_called_function", kFile + ":23:10"},
      {"throws_from_the_standard_library", kFile + ":24:10"},
  };
  for (const auto& [scenario, place] : cases) {
    const auto r = e2e::run(
        {.program = e2e::fixture_program("fixture_throw_sites_without_debug_info"), .args = {"--exact", scenario}});
    EXPECT_EQ(r.status, 101) << scenario;
    EXPECT_NE(e2e::mask_thread_ids(r.out).find(" panicked at " + place + ":\nstd::"), std::string::npos)
        << scenario << ":\n"
        << r.out;
  }
}

TEST(ThrowSites, ShouldFailStillJudgesTheExceptionsOwnText) {
  const auto r = run_scenario("expects_the_exception");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("test expects_the_exception - should panic ... ok\n"), std::string::npos) << r.out;
}

TEST(Backtraces, NameTheProgramsFramesByFunctionAndLine) {
  const auto r = run_scenario("fails_a_check_in_a_helper", {{"SCENARIO_BACKTRACE", "1"}});
  EXPECT_EQ(r.status, 101);
  ASSERT_NE(r.out.find("stack backtrace:\n"), std::string::npos) << r.out;
  if (!e2e::kRunnerSymbolizes) {
    EXPECT_NE(r.out.find("+0x"), std::string::npos) << r.out;
    return;
  }
  // The helper that failed its check, then the scenario that called it,
  // each under its frame number.
  const std::regex frames(" +[0-9]+: store::check_stock\\(int\\)\n +at " + kFile +
                          ":16\n(.*\n)* +[0-9]+: fails_a_check_in_a_helper\n +at " + kFile + ":27\n");
  EXPECT_TRUE(std::regex_search(r.out, frames)) << r.out;
}

TEST(CrashReports, NameTheFaultingFunctionAndLine) {
  const auto r = run_scenario("crashes_in_a_named_function", e2e::signals_left_to_the_run());
  EXPECT_EQ(r.signal, SIGSEGV) << r.out << r.err;
  const std::string crashed = "error: scenario crashes_in_a_named_function crashed with signal SIGSEGV\n";
  const std::string named = "note: crashed in store::write_through at " + kFile + ":17\n";
  EXPECT_NE(r.out.find(e2e::kRunnerSymbolizes ? crashed + named : crashed), std::string::npos) << r.out;
}

// The JSON form's crash event stays the whole report: no note after it.
TEST(CrashReports, TheJsonEventIsTheLastLine) {
  auto env = e2e::signals_left_to_the_run();
  env["SCENARIO_BOOTSTRAP"] = "1";
  const auto r = e2e::run({.program = e2e::fixture_program(kFixture),
                           .args = {"--exact", "crashes_in_a_named_function", "--format", "json", "-Z",
                                    "unstable-options"},
                           .env = env});
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(r.out.ends_with("\"message\": \"crashed with signal SIGSEGV\" }\n")) << r.out;
}

}  // namespace
