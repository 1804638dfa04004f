// Faults around a run: readers that go away mid-run, log files that cannot
// be written, a closed standard input, and threads a scenario leaves behind.
// Each ends with its status and error line, and what was written before the
// fault stays written.

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

const std::string kBrokenPipe = "error: io error when listing tests: BrokenPipe: Broken pipe (os error 32)\n";

e2e::RunSpec sequential(std::vector<std::string> extra = {}) {
  e2e::RunSpec launch{.program = e2e::fixture_program("fixture_fault_late"), .args = {"--test-threads", "1"}};
  launch.args.insert(launch.args.end(), extra.begin(), extra.end());
  return launch;
}

TEST(ReaderGoes, InTheMiddleOfTheRun) {
  e2e::RunSpec launch = sequential();
  launch.stdout_close_after = "test b_leaves_a_printing_thread ... ok\n";
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, kBrokenPipe);
  EXPECT_EQ(r.out.rfind("\nrunning 4 tests\ntest a_quick ... ok\ntest b_leaves_a_printing_thread ... ok\n", 0), 0u);
}

TEST(ReaderGoes, WhileTheLastScenarioRunsBeforeTheSummary) {
  e2e::RunSpec launch = sequential();
  launch.stdout_close_after = "test d_takes_a_moment ... ";
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, kBrokenPipe);
  EXPECT_NE(r.out.find("test c_fails_with_its_own_output ... FAILED\ntest d_takes_a_moment ... "), std::string::npos);
}

TEST(LogFile, OnAFullDeviceEndsTheRunAtItsFirstLine) {
  const auto r = e2e::run(sequential({"--logfile", "/dev/full"}));
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "\nrunning 4 tests\ntest a_quick ... ");
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated"
                   "error: io error when listing tests: StorageFull: No space left on device (os error 28)\n");
}

// The error line is the runner's own text: a scenario that set a German
// locale in ISO-8859-1 before it neither translates it nor puts bytes that
// are not UTF-8 into it.
TEST(LogFile, OnAFullDeviceAfterAScenarioSetATranslatedLocaleEndsWithTheSameLine) {
  const e2e::MadeLocale& locale = e2e::made_locale();
  if (!locale.missing.empty()) GTEST_SKIP() << locale.missing;
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_reused_thread_state"),
                           .args = {"--logfile", "/dev/full", "--exact", "w_1_sets_a_comma_locale"},
                           .env = locale.env});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "\nrunning 1 test\n");
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated"
                   "error: io error when listing tests: StorageFull: No space left on device (os error 28)\n");
}

TEST(LogFile, UnderARegularFileEndsTheRunBeforeAnyReport) {
  const std::string file = e2e::temp_dir() + "/plain-file";
  ASSERT_EQ(e2e::run({.program = "/bin/sh", .args = {"-c", "echo x > " + file}}).status, 0);
  const auto r = e2e::run(sequential({"--logfile", file + "/log.txt"}));
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated"
                   "error: io error when listing tests: NotADirectory: Not a directory (os error 20)\n");
}

TEST(StandardInput, ClosedChangesNothing) {
  e2e::RunSpec launch{.program = e2e::dashboard_program(), .args = {"--test-threads", "1"}};
  launch.close_stdin = true;
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("test result: ok. 2 passed;"), std::string::npos);
}

// What a thread prints after its scenario ended reaches no report: not the
// console, not another scenario's block; the run ends normally around it.
// Lines it printed before its scenario's end are that scenario's output.
std::string without_block(std::string out, const std::string& name) {
  const std::string heading = "---- " + name + " stdout ----\n";
  const auto start = out.find(heading);
  if (start == std::string::npos) return out;
  const auto end = out.find("\n\n", start + heading.size());
  return out.erase(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(LeftBehindThread, PrintsIntoNoReport) {
  for (const char* threads : {"1", "4"}) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_fault_late"),
                             .args = {"--test-threads", threads, "--show-output"}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(without_block(r.out, "b_leaves_a_printing_thread").find("late line"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("---- c_fails_with_its_own_output stdout ----\nown output of c\n\nthread "),
              std::string::npos);
    EXPECT_NE(r.out.find("test result: FAILED. 3 passed; 1 failed;"), std::string::npos);
  }
}

}  // namespace
