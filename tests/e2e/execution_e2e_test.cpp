// How scenarios run: their worker threads, the capture of what they print,
// and what happens when threads cannot be had, the process is ended from
// inside a scenario, or the report cannot be written.

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Expected once in a run, with a single failure report, however many scenarios fail.
const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// Replaces the two things that change from run to run, thread ids and times, with {tid} and
// {time}, so outputs can be compared as whole texts.
std::string masked(const std::string& out) { return e2e::mask_times(e2e::mask_thread_ids(out)); }

// Starts the fixture with two scenarios, mixes_streams_and_fails and prints_and_passes. Because
// one of them fails, a complete run ends with status 101.
e2e::RunResult run_output_fixture(std::vector<std::string> args, Env env = {}, bool pty = false) {
  return e2e::run({.program = e2e::fixture_program("fixture_run_output"),
                   .args = std::move(args),
                   .env = std::move(env),
                   .stdout_pty = pty});
}

// The report names the thread and not the scenario. A worker carries its scenario's name, while a
// scenario run on the calling thread is reported as "main"; the tests use this to tell where it
// ran. The position 19:3 has to follow changes in the fixture.
std::string failure_report(const std::string& thread) {
  return "\nthread '" + thread + "' ({tid}) panicked at tests/fixtures/fixture_run_output.cpp:19:3:\n"
         "fails after printing\n";
}

// The end of a run of fixture_run_output with captured output: the failure
// block of mixes_streams_and_fails and the summary.
std::string captured_failures(const std::string& thread) {
  // Captured lines of both streams share one block in the order they were written, those of the
  // helper thread included.
  return "\nfailures:\n"
         "\n"
         "---- mixes_streams_and_fails stdout ----\n"
         "out 1\n"
         "err 1\n"
         "out 2\n"
         "helper err\n"
         "helper out\n" +
         failure_report(thread) + kNote +
         "\n"
         "\nfailures:\n"
         "    mixes_streams_and_fails\n"
         "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
}

// With several workers the lines before the failures come in completion order, so only the rest is
// compared. When the heading is missing the whole output is returned, and the failed comparison
// then shows all of it.
std::string tail_from_failures(const std::string& out) {
  const auto at = out.find("\nfailures:\n");
  return at == std::string::npos ? out : out.substr(at);
}

TEST(Capture, FailureBlockHoldsBothStreamsAndHelperThreadsUnderTheScenarioName) {
  for (const std::string threads : {"1", "2", "8"}) {
    const auto r = run_output_fixture({"--test-threads", threads});
    EXPECT_EQ(r.status, 101) << threads;
    EXPECT_EQ(r.err, "") << threads;
    EXPECT_EQ(tail_from_failures(masked(r.out)), captured_failures("mixes_streams_and_fails")) << threads;
  }
  // With one worker the order is fixed, so here the lines before the failures are checked too.
  const auto sequential = run_output_fixture({"--test-threads", "1"});
  EXPECT_EQ(masked(sequential.out), "\nrunning 2 tests\n"
                                    "test mixes_streams_and_fails ... FAILED\n"
                                    "test prints_and_passes ... ok\n" +
                                        captured_failures("mixes_streams_and_fails"));
}

TEST(Capture, SwitchedOffOutputGoesStraightToTheStreams) {
  // Sequential, so the scenario's lines land right after its heading.
  const std::string out =
      "\nrunning 2 tests\n"
      "test mixes_streams_and_fails ... out 1\n"
      "out 2\n"
      "helper out\n"
      "FAILED\n"
      "test prints_and_passes ... quiet success\n"
      "ok\n"
      "\nfailures:\n"
      "\nfailures:\n"
      "    mixes_streams_and_fails\n"
      "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
  // Without capture the streams stay apart: the failure report and the note go to standard error,
  // and the failures section on standard output has no block for the scenario.
  const std::string err = "err 1\nhelper err\n" + failure_report("mixes_streams_and_fails") + kNote;
  struct Case {
    std::vector<std::string> args;
    Env env;
  };
  // Any value of the variable other than "0" switches capture off, even an empty one or "false".
  // The last row shows that the option wins over a "0" in the variable.
  const std::vector<Case> cases = {
      {{"--no-capture"}, {}},
      {{"--nocapture"}, {}},
      {{}, {{"SCENARIO_NOCAPTURE", "1"}}},
      {{}, {{"SCENARIO_NOCAPTURE", ""}}},
      {{}, {{"SCENARIO_NOCAPTURE", "false"}}},
      {{"--no-capture"}, {{"SCENARIO_NOCAPTURE", "0"}}},
  };
  // Neither a terminal nor a pipe may change the text, so both are held against the same two
  // strings.
  for (const bool terminal : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {"--test-threads", "1"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto r = run_output_fixture(args, c.env, terminal);
      const std::string shown = ::testing::PrintToString(c.args) + ::testing::PrintToString(c.env) +
                                (terminal ? " on a terminal" : " into a pipe");
      EXPECT_EQ(r.status, 101) << shown;
      EXPECT_EQ(masked(r.out), out) << shown;
      EXPECT_EQ(masked(r.err), err) << shown;
    }
  }
}

// The counterpart to the last row above: "0" without the option keeps capture on.
TEST(Capture, NoCaptureSettingZeroLeavesCaptureOn) {
  const auto r = run_output_fixture({"--test-threads", "1"}, {{"SCENARIO_NOCAPTURE", "0"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tail_from_failures(masked(r.out)), captured_failures("mixes_streams_and_fails"));
}

// Pads to two digits, so 7 gives "noisy_07" and 42 gives "noisy_42". It works for 0 to 99.
std::string noisy_name(int i) { return std::string("noisy_") + char('0' + i / 10) + char('0' + i % 10); }

// The text between "---- {name} stdout ----\n" and the next block or the
// closing list of names.
std::string block_of(const std::string& out, const std::string& name) {
  const std::string heading = "---- " + name + " stdout ----\n";
  const auto start = out.find(heading);
  // This text matches no expected block, so a missing scenario fails the comparison instead of
  // reading from a wrong offset.
  if (start == std::string::npos) return "<missing>";
  const auto body = start + heading.size();
  auto end = out.find("\n---- ", body);
  // The last block has no heading after it and ends where the list of names begins. Both searches
  // stop before the blank line, so the block keeps its own final line break.
  if (end == std::string::npos) end = out.find("\n\nfailures:\n", body);
  return out.substr(body, end - body);
}

TEST(Capture, ConcurrentScenariosNeverMixTheirOutput) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_run_noisy"), .args = {"--test-threads", "8"}});
  // Times are left unmasked, since the text checked at the end stops before the duration.
  const std::string out = e2e::mask_thread_ids(r.out);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  int notes = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string name = noisy_name(i);
    std::string lines;
    // A hundred equal lines for each of the 50 scenarios: one line from another worker in the
    // block would break the exact comparison.
    for (int k = 0; k < 100; ++k) lines += name + " line\n";
    const std::string expected = lines + "\nthread '" + name +
                                 "' ({tid}) panicked at tests/fixtures/fixture_run_noisy.cpp:18:3:\ndone shouting\n";
    const std::string block = block_of(out, name);
    // With eight workers any scenario may be the first to fail, so the note may stand in any
    // block, but the count below allows it in one only.
    if (block == expected + kNote) {
      ++notes;
    } else {
      EXPECT_EQ(block, expected) << name;
    }
  }
  EXPECT_EQ(notes, 1);
  EXPECT_NE(out.find("\ntest result: FAILED. 0 passed; 50 failed; "), std::string::npos);
}

TEST(Backtrace, TheNoteAppearsOnceAndTheSettingReplacesItWithABacktrace) {
  for (const std::string threads : {"1", "8"}) {
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_run_noisy"), .args = {"--test-threads", threads}});
    std::size_t count = 0;
    // Goes on from one past each hit, so every occurrence is counted once.
    for (auto at = r.out.find(kNote); at != std::string::npos; at = r.out.find(kNote, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << threads << " workers";
  }
  // "0" has to give the same text as leaving the variable unset, note included.
  const auto off = run_output_fixture({"--test-threads", "1"}, {{"SCENARIO_BACKTRACE", "0"}});
  EXPECT_EQ(tail_from_failures(masked(off.out)), captured_failures("mixes_streams_and_fails"));

  const auto on = run_output_fixture({"--test-threads", "1"}, {{"SCENARIO_BACKTRACE", "1"}});
  const std::string block = block_of(masked(on.out), "mixes_streams_and_fails");
  EXPECT_EQ(on.status, 101);
  // find returns the number of characters before the match, which must be the 29 of the four
  // earlier lines. This puts the backtrace directly after the report without comparing its frames.
  EXPECT_EQ(block.find("helper out\n" + failure_report("mixes_streams_and_fails") + "stack backtrace:\n"),
            std::string("out 1\nerr 1\nout 2\nhelper err\n").size())
      << block;
  EXPECT_EQ(on.out.find("note: run with"), std::string::npos);
}

// Both scenarios run, on the calling thread, when worker threads are refused
// for lack of resources.
TEST(Workers, RefusedThreadCreationRunsTheScenarioOnTheMainThread) {
  for (const std::string threads : {"1", "4"}) {
    const auto r = run_output_fixture({"--test-threads", threads}, {{"LD_PRELOAD", EAGAIN_SHIM}});
    EXPECT_EQ(r.status, 101) << threads;
    EXPECT_EQ(r.err, "") << threads;
    // Even with four workers asked for, the whole output can be compared: both scenarios run one
    // after the other on the main thread, so their order is fixed.
    EXPECT_EQ(masked(r.out), "\nrunning 2 tests\n"
                             "test mixes_streams_and_fails ... FAILED\n"
                             "test prints_and_passes ... ok\n" +
                                 captured_failures("main"))
        << threads;
  }
}

TEST(Workers, StackSizeSettingNeverBreaksTheRun) {
  struct Case {
    std::string stack;
    std::string thread;  // the thread the failure report names
  };
  // Sizes that are too small, not a number or negative still leave the scenario on a worker, which
  // the report shows by naming the scenario. The last row asks for 2 to the power of 40 bytes, one
  // tebibyte.
  const std::vector<Case> cases = {
      {"0", "mixes_streams_and_fails"},
      {"1", "mixes_streams_and_fails"},
      {"65536", "mixes_streams_and_fails"},
      {"16777216", "mixes_streams_and_fails"},
      {"abc", "mixes_streams_and_fails"},
      {"-1", "mixes_streams_and_fails"},
      // More than the system will reserve: creation fails for lack of
      // resources and the scenario runs on the calling thread.
      {"1099511627776", "main"},
  };
  for (const auto& c : cases) {
    const auto r = run_output_fixture({"--test-threads", "2"}, {{"SCENARIO_MIN_STACK", c.stack}});
    EXPECT_EQ(r.status, 101) << c.stack;
    EXPECT_EQ(r.err, "") << c.stack;
    EXPECT_EQ(tail_from_failures(masked(r.out)), captured_failures(c.thread)) << c.stack;
  }
}

// A stack too small for a failure report with a backtrace is raised to one
// that holds it: the report and its backtrace arrive, nothing crashes.
TEST(Workers, ASmallStackStillHoldsAFailureReportWithABacktrace) {
  for (const std::string stack : {"16384", "20480", "32768"}) {
    SCOPED_TRACE(stack);
    const auto r =
        run_output_fixture({"--test-threads", "2"}, {{"SCENARIO_MIN_STACK", stack}, {"SCENARIO_BACKTRACE", "1"}});
    // A stack overflow would end the process with a signal, so this is checked before the text.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    const std::string block = block_of(masked(r.out), "mixes_streams_and_fails");
    // The match ends at the heading of the backtrace, because the frames below it differ between
    // builds.
    EXPECT_NE(block.find(failure_report("mixes_streams_and_fails") + "stack backtrace:\n"), std::string::npos)
        << block;
  }
}

// No room for a guard page on top of it: the system calls the request
// invalid, which is not a shortage to fall back from.
TEST(Workers, AStackSizeTheSystemRejectsIsFatal) {
  // The largest 64-bit value, so adding anything to it overflows.
  const auto r = run_output_fixture({"--test-threads", "2"}, {{"SCENARIO_MIN_STACK", "18446744073709551615"}});
  EXPECT_EQ(r.status, 101);
  // The heading is already out when the thread is refused, and neither a scenario line nor a
  // summary follows it.
  EXPECT_EQ(r.out, "\nrunning 2 tests\n");
  const std::string err = e2e::mask_thread_ids(r.err);
  // rfind with position 0 tests only for a prefix. The file and line within the runner are left
  // open, so changes to its source do not disturb this test.
  EXPECT_EQ(err.rfind("\nthread 'main' ({tid}) panicked at runner/src/", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with(":\nfailed to spawn thread to run test: Invalid argument (os error 22)\n" + kNote)) << err;
}

TEST(Termination, ScenarioEndingTheProcessStillShowsWhatItPrinted) {
  const std::string program = e2e::fixture_program("fixture_run_terminate");
  const auto sequential = e2e::run({.program = program, .args = {"--test-threads", "1"}});
  // std::terminate ends in abort, so the run is seen to die by SIGABRT and has no exit status of
  // its own.
  EXPECT_EQ(sequential.signal, SIGABRT);
  // The printed line stands right after the scenario's heading, and no result or summary comes
  // after it.
  EXPECT_EQ(sequential.out, "\nrunning 2 tests\ntest a_passes ... ok\ntest b_terminates ... printed before terminate\n");
  // Nothing the main thread reports may follow the dying scenario's output;
  // a few runs, since the main thread races with it.
  for (int i = 0; i < 10; ++i) {
    const auto parallel = e2e::run({.program = program, .args = {"--test-threads", "2"}});
    EXPECT_EQ(parallel.signal, SIGABRT);
    // With two workers the line for a_passes may or may not have been written by then, so only the
    // end of the output is fixed.
    EXPECT_TRUE(parallel.out.ends_with("printed before terminate\n")) << parallel.out;
  }
}

TEST(ReportErrors, AFailedWriteOnStandardOutputEndsTheRunWithItsError) {
  struct Case {
    e2e::RunSpec launch;
    std::string error;
  };
  const std::string broken_pipe = "error: io error when listing tests: BrokenPipe: Broken pipe (os error 32)\n";
  const std::string full = "error: io error when listing tests: StorageFull: No space left on device (os error 28)\n";
  // The rows cover both kinds of failed write, with one worker and with the default number, and
  // for programs whose scenarios pass as well as fail. On Linux every write to /dev/full fails
  // with "no space left on device".
  const std::vector<Case> cases = {
      {{.program = e2e::dashboard_program(), .stdout_reader_gone = true}, broken_pipe},
      {{.program = e2e::dashboard_program(), .args = {"--test-threads", "1"}, .stdout_reader_gone = true}, broken_pipe},
      {{.program = e2e::fixture_program("fixture_outcomes"), .stdout_reader_gone = true}, broken_pipe},
      {{.program = e2e::dashboard_program(), .stdout_file = "/dev/full"}, full},
      {{.program = e2e::fixture_program("fixture_outcomes"), .args = {"--test-threads", "1"},
        .stdout_file = "/dev/full"},
       full},
  };
  for (const auto& c : cases) {
    const auto r = e2e::run(c.launch);
    const std::string shown = c.launch.program + " " + ::testing::PrintToString(c.launch.args);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A
    // zero here shows that the run met the failed write as an error and ended by itself.
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.status, 101) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.error) << shown;
  }
}

}  // namespace
