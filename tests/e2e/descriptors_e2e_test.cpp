// What a caller's descriptor setup and a scenario's signal handling cannot
// do to a run: standard descriptors closed at start never receive one of the
// runner's files, a pipeline a scenario starts ends as it would in a shell,
// a broken pipe stays a write error whatever a scenario did to SIGPIPE, and
// the file XML_OUTPUT_FILE names holds a previous document or a whole new
// one, never a part, however the run ends.

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

const std::string kLogWarning = "warning: `--logfile` is deprecated";

std::string program() { return e2e::fixture_program("fixture_io_faults"); }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

struct ClosedCase {
  const char* label;
  bool stdin_closed;
  bool stdout_closed;
  bool stderr_closed;
};

// Without a guard the first file the runner opens takes the lowest closed
// descriptor, and the console report (or a failure report on standard
// error) lands in the log or the JUnit file.
TEST(ClosedStandardDescriptors, NeverReceiveTheLogOrTheJunitFile) {
  const ClosedCase cases[] = {
      {"stdout", false, true, false},
      {"stderr", false, false, true},
      {"stdout_and_stderr", false, true, true},
      {"all_three", true, true, true},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = e2e::temp_dir();
    const std::string log = folder + "/run.log";
    const std::string xml = folder + "/report.xml";
    e2e::RunSpec launch{.program = program(),
                        .args = {"--test-threads", "1", "--nocapture", "--logfile", log, "a_passes",
                                 "e_fails_with_a_report"},
                        .env = {{"XML_OUTPUT_FILE", xml}}};
    launch.close_stdin = c.stdin_closed;
    launch.close_stdout = c.stdout_closed;
    launch.close_stderr = c.stderr_closed;
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    const auto log_text = read_file(log);
    ASSERT_TRUE(log_text);
    const auto xml_text = read_file(xml);
    if (c.stdout_closed) {
      // The first report line fails, as a write to a closed descriptor does.
      if (!c.stderr_closed) {
        EXPECT_EQ(r.err, kLogWarning + "error: io error when listing tests: Uncategorized: Bad file descriptor "
                                       "(os error 9)\n");
      }
      EXPECT_EQ(*log_text, "");
      EXPECT_FALSE(xml_text) << *xml_text;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("test e_fails_with_a_report ... "), std::string::npos) << r.out;
      EXPECT_EQ(*log_text, "ok a_passes\nfailed e_fails_with_a_report\n");
      ASSERT_TRUE(xml_text);
      EXPECT_EQ(xml_text->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite ", 0), 0u) << *xml_text;
      EXPECT_EQ(xml_text->find("panicked"), std::string::npos) << *xml_text;
    }
  }
}

// On a worker, and on the main thread when worker threads are refused.
TEST(Sigpipe, APipelineAScenarioStartsEndsAsInAShell) {
  const std::vector<std::map<std::string, std::string>> envs = {{}, {{"LD_PRELOAD", EAGAIN_SHIM}}};
  for (const auto& env : envs) {
    SCOPED_TRACE(env.empty() ? "worker" : "main thread");
    const auto r = e2e::run(
        {.program = program(), .args = {"--exact", "b_runs_a_pipeline_whose_writer_dies_by_sigpipe"}, .env = env});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// The reader leaves while a scenario that restored SIGPIPE's default waits
// for exactly that; the runner's next write fails and the run ends with the
// error line, not by the signal.
TEST(Sigpipe, TheRunnersWritesStillFailAfterAScenarioRestoredTheDefault) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    e2e::RunSpec launch{.program = program(),
                        .args = {"--test-threads", threads, "c_restores_the_default_sigpipe", "d_waits_for_the_reader_to_go"},
                        .env = {{"AWAIT_READER_GONE", "1"}}};
    launch.stdout_close_after = "test c_restores_the_default_sigpipe ... ok\n";
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "error: io error when listing tests: BrokenPipe: Broken pipe (os error 32)\n");
  }
}

// A run killed mid-way leaves the file of the previous run as it was, and no
// other file in its place.
TEST(XmlOutputFile, AKilledRunLeavesThePreviousFileIntact) {
  const std::string folder = e2e::temp_dir();
  const std::string xml = folder + "/report.xml";
  const std::string previous = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>the previous run</testsuites>\n";
  write_file(xml, previous);
  e2e::RunSpec launch{.program = program(),
                      .args = {"--test-threads", "1", "a_passes", "e_fails_with_a_report", "f_waits_until_killed"},
                      .env = {{"XML_OUTPUT_FILE", xml}, {"AWAIT_KILL", "1"}}};
  launch.sigkill_after = "test f_waits_until_killed ... ";
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(read_file(xml), previous);
}

// A completed run, failed or not, replaces the file with its whole document
// and leaves nothing else behind in the folder.
TEST(XmlOutputFile, ACompletedRunReplacesThePreviousFileWhole) {
  struct Case {
    const char* filter;
    int status;
    const char* counts;
  };
  const Case cases[] = {
      {"a_passes", 0, "failures=\"0\" tests=\"1\""},
      {"e_fails_with_a_report", 101, "failures=\"1\" tests=\"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string folder = e2e::temp_dir();
    const std::string xml = folder + "/report.xml";
    write_file(xml, "the previous run\n");
    const auto r = e2e::run({.program = program(), .args = {c.filter}, .env = {{"XML_OUTPUT_FILE", xml}}});
    EXPECT_EQ(r.status, c.status);
    const auto text = read_file(xml);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite ", 0), 0u) << *text;
    EXPECT_NE(text->find(c.counts), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("</testsuites>\n")) << *text;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"report.xml"});
  }
}

// A run that ends on an I/O error before its document is complete keeps the
// previous file and removes its own unfinished one.
TEST(XmlOutputFile, ARunEndingOnAWriteErrorKeepsThePreviousFile) {
  const std::string folder = e2e::temp_dir();
  const std::string xml = folder + "/report.xml";
  write_file(xml, "the previous run\n");
  e2e::RunSpec launch{.program = program(), .args = {"a_passes"}, .env = {{"XML_OUTPUT_FILE", xml}}};
  launch.stdout_reader_gone = true;
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(read_file(xml), "the previous run\n");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"report.xml"});
}

}  // namespace
