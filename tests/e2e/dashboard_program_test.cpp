// The dashboard program as a user runs it.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;


// Runs with no options at all, so the number of workers is left to the program and the order of
// the two lines is open.
TEST(DashboardProgram, DefaultRunPassesBothScenarios) {
  const auto r = e2e::run({.program = e2e::dashboard_program()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With several workers the lines come in completion order.
  const std::string a = "test " + kNoteEdit + " ... ok\n";
  const std::string b = "test " + kSummary + " ... ok\n";
  const std::string tail = "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                           "finished in {time}\n\n";
  const std::string out = e2e::mask_times(r.out);
  // Both orders are compared as whole outputs, so a line that is repeated, missing or extra still
  // fails.
  EXPECT_TRUE(out == "\nrunning 2 tests\n" + a + b + tail || out == "\nrunning 2 tests\n" + b + a + tail) << out;
}

// One worker makes the order predictable, so a single exact text is enough here.
TEST(DashboardProgram, SequentialRunKeepsRegistryOrder) {
  const auto r = e2e::run({.program = e2e::dashboard_program(), .args = {"--test-threads", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 2 tests\ntest " + kNoteEdit + " ... ok\ntest " + kSummary +
                                        " ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                                        "0 filtered out; finished in {time}\n\n");
}

}  // namespace

// The registry records where each scenario's name stands in the scenario
// file; this reads the file at the listed position and fails when they drift.
TEST(DashboardProgram, ListedPositionsPointAtTheNamesInTheScenarioFile) {
  const auto r = e2e::run({.program = e2e::dashboard_program(),
                           .args = {"--list", "--format", "json", "-Z", "unstable-options"},
                           .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The groups are the name, the path, then start line, start column, end line and end column. The
  // ".*" does not cross a line break, so each match stays within one line of the listing.
  const std::regex discovered(
      "\"name\": \"([a-z_]+)\", .*\"source_path\": \"([^\"]+)\", \"start_line\": ([0-9]+), \"start_col\": "
      "([0-9]+), \"end_line\": ([0-9]+), \"end_col\": ([0-9]+) \\}");
  std::vector<std::string> lines;
  std::ifstream file;
  int found = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), discovered), end; it != end; ++it) {
    const std::smatch& m = *it;
    const std::string name = m[1];
    EXPECT_EQ(m[2].str(), "crates/app/tests/dashboard_edit_integration_tests.cpp");
    // The file is read once, at the first match; the check above expects the same path for each
    // scenario.
    if (lines.empty()) {
      std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/" + m[2].str());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const auto line = std::stoul(m[3]), col = std::stoul(m[4]);
    // Stops the test before the index below could run past the end of the file.
    ASSERT_LE(line, lines.size());
    EXPECT_EQ(lines[line - 1].substr(col - 1, name.size()), name) << "line " << line;
    EXPECT_EQ(std::stoul(m[5]), line);
    // The end column is one past the last character: a name of 75 characters that starts at column
    // 4 ends at 79.
    EXPECT_EQ(std::stoul(m[6]), col + name.size());
    ++found;
  }
  // If the pattern matched nothing, the loop would check nothing and pass; this count prevents
  // that.
  EXPECT_EQ(found, 2);
  // Where the names stand in this program's scenario file.
  EXPECT_NE(r.out.find("\"start_line\": 49, \"start_col\": 4, \"end_line\": 49, \"end_col\": 79"), std::string::npos);
  // These fixed positions have to be updated whenever lines are added or removed above the names
  // in the scenario file.
  EXPECT_NE(r.out.find("\"start_line\": 107, \"start_col\": 4, \"end_line\": 107, \"end_col\": 63"), std::string::npos);
}
