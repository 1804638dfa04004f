// A GoogleTest-style main() after RUN_ALL_TESTS(): it goes on with the
// run's status, unless a thread of a scenario is left running.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

TEST(GtestMain, GoesOnAfterTheRunUnlessAScenarioIsLeftRunning) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::optional<std::string> main_says;  // absent: main() does not go on
  };
  const std::string after = "main goes on after a run that returned ";
  const std::vector<Case> cases = {
      {{"--gtest_filter=Left.Passes"}, 7, after + "0\n"},
      {{"--gtest_filter=Left.Passes:Left.FailsAtOnce"}, 7, after + "101\n"},
      // Both start on the two workers; the stop leaves the waiting one behind.
      {{"--gtest_filter=Left.FailsAtOnce:Left.WaitsForever", "--gtest_fail_fast", "--test-threads", "2"}, 101,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_gtest_main_goes_on_main"), .args = c.args});
    const std::string shown = c.args.front();
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find(c.main_says.value_or(after)) != std::string::npos, c.main_says.has_value())
        << shown << "\n" << r.out;
  }
}

}  // namespace
