// A scenario that moves descriptor 1 (dup2 of a file of its own) or closes
// every descriptor above 2 and opens a file in their place: the report
// still goes where the caller sent it, or the run ends on a write error
// with one line, and never writes into the scenario's file nor commits a
// document that is not whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json_lines.hpp"
#include "junit_validation.hpp"
#include "process.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kOlderReport = "<?xml version=\"1.0\"?><testsuites/>\n";

// A document's temporary is hidden: none may be left in the folder.
void expect_no_temporary_in(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
}

TEST(ReportDescriptors, WhatAScenarioDoesToItsDescriptorsCannotMoveTheReport) {
  struct Row {
    std::string scenario;
    int status;
    std::string err;  // all of standard error
    std::vector<std::string> workers;
  };
  const std::vector<Row> rows = {
      {"points_stdout_at_its_file", 0, "", {"1", "4"}},
      // One worker: on more, the run may end on its write error before the
      // scenario has written its own line. (Under ThreadSanitizer the
      // runner's blocked read of a descriptor the scenario closes is a race
      // the sanitizer reports: that row is left out there.)
      {"closes_every_descriptor_then_opens_its_file", 101,
       "error: io error when listing tests: Uncategorized: Bad file descriptor (os error 9)\n", {"1"}},
  };
  for (const Row& row : rows) {
#if defined(PROGRAMS_SANITIZE_THREAD)
    if (row.status != 0) continue;
#endif
    for (const std::string form : {"pretty", "json", "junit file"}) {
      for (const std::string& workers : row.workers) {
        for (const std::string reuse : {"0", "1"}) {
          SCOPED_TRACE(row.scenario + ", " + form + ", " + workers + " workers, reuse " + reuse);
          const std::string folder = e2e::temp_dir();
          const std::string own_file = folder + "/own.txt";
          const std::string xml_file = folder + "/report.xml";
          std::filesystem::remove(own_file);
          e2e::RunSpec launch{.program = e2e::fixture_program("fixture_descriptor_tricks"),
                              .args = {"--exact", "a_passes", row.scenario, "--test-threads", workers},
                              .env = {{"FIXTURE_FILE", own_file}, {"SCENARIO_REUSE_THREADS", reuse}}};
          if (form == "json") {
            launch.args.insert(launch.args.end(), {"--format", "json", "-Z", "unstable-options"});
            launch.env["SCENARIO_BOOTSTRAP"] = "1";
          }
          if (form == "junit file") {
            std::ofstream(xml_file, std::ios::binary) << kOlderReport;
            launch.env["XML_OUTPUT_FILE"] = xml_file;
          }
          const auto r = e2e::run(launch);
          EXPECT_EQ(r.signal, 0);
          EXPECT_EQ(r.status, row.status) << r.err;
          EXPECT_EQ(r.err, row.err);
          EXPECT_EQ(read_file(own_file), "the scenario's own line\n");
          if (form == "json") e2e::expect_json_lines(r.out);
          if (row.status == 0) {
            EXPECT_NE(r.out.find(form == "json" ? "\"type\": \"suite\", \"event\": \"ok\"" : "test result: ok. 2 passed"),
                      std::string::npos)
                << r.out;
          }
          if (form == "junit file") {
            if (row.status == 0) {
              e2e::expect_valid_junit_file(xml_file);
            } else {
              EXPECT_EQ(read_file(xml_file), kOlderReport);
            }
            expect_no_temporary_in(folder);
          }
        }
      }
    }
  }
}

// A thread a scenario started puts a file of its own on the number of the
// runner's copy of standard output: one the scenario joins, before the
// scenario's result; one left behind, after the result's write has checked
// the copy and before the next scenario's heading. Neither the result nor
// the heading lands in the file: the run ends on the write error.
TEST(ReportDescriptors, AThreadOfAScenarioThatReplacesTheCopyEndsTheRunOnAWriteError) {
#if defined(PROGRAMS_SANITIZE_THREAD)
  // The thread's dup2 over a descriptor the runner writes to is a race
  // the sanitizer reports.
  GTEST_SKIP() << "ThreadSanitizer reports the thread's replacement of the runner's descriptor as a race";
#endif
  const std::vector<std::string> scenarios = {"joins_a_thread_that_replaces_the_report_copy",
                                              "leaves_a_thread_that_replaces_the_report_copy_after_its_end"};
  for (const std::string& scenario : scenarios) {
    for (const std::string form : {"pretty", "json"}) {
      for (const std::string reuse : {"0", "1"}) {
        SCOPED_TRACE(scenario + ", " + form + ", reuse " + reuse);
        const std::string own_file = e2e::temp_dir() + "/own.txt";
        std::filesystem::remove(own_file);
        e2e::RunSpec launch{.program = e2e::fixture_program("fixture_descriptor_tricks"),
                            .args = {"--exact", scenario, "then_passes", "--test-threads", "1"},
                            .env = {{"FIXTURE_FILE", own_file}, {"SCENARIO_REUSE_THREADS", reuse}},
                            .stdout_pty = true};
        if (form == "json") {
          launch.args.insert(launch.args.end(), {"--format", "json", "-Z", "unstable-options"});
          launch.env["SCENARIO_BOOTSTRAP"] = "1";
        }
        const auto r = e2e::run(launch);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "error: io error when listing tests: Uncategorized: Bad file descriptor (os error 9)\n");
        EXPECT_EQ(read_file(own_file), "the scenario's own line\n");
      }
    }
  }
}

// A scenario that closes every descriptor above 2 and opens files of its
// own on their numbers, while the run keeps its run log, its JUnit file, its
// JSON record and its premature-exit mark: the run ends on the write error,
// and the runner neither writes into the scenario's files nor closes them,
// nor leaves a temporary behind.
TEST(ReportDescriptors, TheRunnerNeverClosesNorWritesTheFilesAScenarioPutOnItsNumbers) {
#if defined(PROGRAMS_SANITIZE_THREAD)
  // The scenario closes the descriptor the stop-signal watcher reads and
  // opens a file on its number: a race of the scenario's own that the
  // sanitizer reports now and then.
  GTEST_SKIP() << "ThreadSanitizer reports the scenario's close of the watcher's descriptor as a race";
#endif
  for (const std::string reuse : {"0", "1"}) {
    SCOPED_TRACE("reuse " + reuse);
    const std::string folder = e2e::temp_dir();
    const std::string own_file = folder + "/own.txt";
    const std::string xml_file = folder + "/report.xml";
    std::ofstream(xml_file, std::ios::binary) << kOlderReport;
    std::filesystem::create_directory(folder + "/outputs");
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_descriptor_tricks"),
                             .args = {"--exact", "a_passes", "closes_every_descriptor_then_keeps_its_own_open",
                                      "--test-threads", "1", "--logfile", folder + "/run.log"},
                             .env = {{"FIXTURE_FILE", own_file},
                                     {"XML_OUTPUT_FILE", xml_file},
                                     {"TEST_UNDECLARED_OUTPUTS_DIR", folder + "/outputs"},
                                     {"TEST_PREMATURE_EXIT_FILE", folder + "/premature"},
                                     {"SCENARIO_REUSE_THREADS", reuse}}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    // The warning is written without a line break of its own.
    EXPECT_EQ(r.err, "warning: `--logfile` is deprecated"
                     "error: io error when listing tests: Uncategorized: Bad file descriptor (os error 9)\n");
    EXPECT_EQ(read_file(own_file), "the scenario's own line\n");
    EXPECT_EQ(read_file(xml_file), kOlderReport);
    expect_no_temporary_in(folder);
  }
}

// With its copy of standard error gone, the line that names the scenario
// of an exit the run refuses still reaches descriptor 2.
TEST(ReportDescriptors, AnExitAfterTheRunnersDescriptorsAreGoneIsStillNamed) {
#if defined(PROGRAMS_SANITIZE_THREAD)
  // The stop-signal watcher ends when the scenario closes its pipe, and the
  // refused exit ends the process before it is joined.
  GTEST_SKIP() << "ThreadSanitizer reports the watcher thread that ended unjoined as a leak";
#endif
  for (const std::string reuse : {"0", "1"}) {
    SCOPED_TRACE("reuse " + reuse);
    const std::string own_file = e2e::temp_dir() + "/own.txt";
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_descriptor_tricks"),
                             .args = {"--exact", "closes_every_descriptor_then_exits", "--test-threads", "1"},
                             .env = {{"FIXTURE_FILE", own_file}, {"SCENARIO_REUSE_THREADS", reuse}}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "error: the process was asked to exit while scenarios were running: "
                     "closes_every_descriptor_then_exits\n");
    EXPECT_EQ(read_file(own_file), "");
  }
}

// With a machine form, what a scenario's child programs and its writes to
// descriptor 1 print is that scenario's output: never a line of its own in
// the report. With several scenarios running it goes to standard error,
// after a line naming them.
TEST(ReportDescriptors, DescriptorWritesAndChildrenNeverBreakAMachineForm) {
  for (const std::string reuse : {"0", "1"}) {
    for (const std::string form : {"json", "junit"}) {
      for (const std::string workers : {"1", "4"}) {
        SCOPED_TRACE(form + ", " + workers + " workers, reuse " + reuse);
        e2e::RunSpec launch{.program = e2e::fixture_program("fixture_descriptor_tricks"),
                            .args = {"--exact", "runs_a_child_that_prints", "--test-threads", workers, "--format",
                                     form, "-Z", "unstable-options", "--show-output"},
                            .env = {{"SCENARIO_BOOTSTRAP", "1"}, {"SCENARIO_REUSE_THREADS", reuse}}};
        const auto r = e2e::run(launch);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (form == "json") {
          e2e::expect_json_lines(r.out);
          EXPECT_NE(r.out.find("\"stdout\": \"printed by a child\\nwritten to descriptor 1\\n\""),
                    std::string::npos)
              << r.out;
        } else {
          const std::string file = e2e::temp_dir() + "/stream.xml";
          std::ofstream(file, std::ios::binary) << r.out;
          e2e::expect_valid_junit_file(file);
          EXPECT_NE(r.out.find("printed by a child"), std::string::npos) << r.out;
          EXPECT_EQ(r.out.find("printed by a child\n"), std::string::npos) << r.out;  // only inside the document
        }
      }
    }
    // Two running at once: standard error takes it, named.
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_descriptor_tricks"),
                             .args = {"--exact", "prints_from_a_child_beside_another", "runs_beside_the_child_printer",
                                      "--test-threads", "4", "--format", "json", "-Z", "unstable-options"},
                             .env = {{"SCENARIO_BOOTSTRAP", "1"}, {"SCENARIO_REUSE_THREADS", reuse}}});
    EXPECT_EQ(r.status, 0) << r.err;
    e2e::expect_json_lines(r.out);
    EXPECT_NE(r.err.find("note: written to standard output while these scenarios were running: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("printed by a child\n"), std::string::npos) << r.err;
  }
}

}  // namespace
