// How a run ends when a scenario ends the process (exit, quick_exit, a
// crash) or a signal stops the run (a CI time-out, Ctrl-C), in each report
// form: the status or the signal the caller sees, the line that names the
// scenario, the captured output, and, for a stopped run, a whole report
// that names the scenarios it stopped (an older XML file survives a run that
// never gets to its report's end). And the ordinary exit path of a
// failing run, seen through its coverage data.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "junit_validation.hpp"
#include "process.hpp"

namespace {

enum class Form { Pretty, Json, JunitFile };

const char* form_name(Form form) {
  switch (form) {
    case Form::Pretty: return "pretty";
    case Form::Json: return "json";
    case Form::JunitFile: return "junit file";
  }
  return "";
}

// A fault, as the caller sees it and as the report must show it.
struct Fault {
  std::string label;
  std::vector<std::string> args;
  std::vector<e2e::SignalStep> signals;
  int status = -1;      // when the process must exit
  int death = 0;        // when it must die by a signal
  // Any one of these lines on standard error (exits).
  std::vector<std::string> exit_lines;
  // The scenario that crashed, by which signal, with its captured output.
  std::string crashed;
  std::string crash_signal;
  // Captured output that must reach standard output, as printed.
  std::string captured;
  // A stopped run: the scenarios reported as stopped, with the output each
  // printed, and the summary's counts.
  std::vector<std::pair<std::string, std::string>> stopped;
  std::string counts;
  // The second signal: the report never gets to its end.
  bool cut_short = false;
};

std::string json_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::optional<std::string> python() {
  static const std::optional<std::string> program = e2e::find_program("python3");
  return program;
}

void expect_json_lines(const std::string& stream) {
  if (!python()) return;
  const std::string file = e2e::temp_dir() + "/stream.json";
  std::ofstream(file, std::ios::binary) << stream;
  const auto r = e2e::run({.program = *python(),
                           .args = {"-c",
                                    "import json, sys\n"
                                    "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                                    "assert text.endswith('\\n'), 'no final line feed'\n"
                                    "for line in text.split('\\n')[:-1]:\n"
                                    "    assert isinstance(json.loads(line), dict), line\n",
                                    file}});
  EXPECT_EQ(r.status, 0) << r.err << "\nin:\n" << stream;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using e2e::signals_left_to_the_run;

// For rows whose program leaks by design: an exception object whose
// destructor threw is never freed by the C++ runtime, and a forked child
// that calls exit holds the whole run it was copied from.
void without_leak_checks(std::map<std::string, std::string>& env) {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string base = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] : inherited ? inherited : "";
  env["ASAN_OPTIONS"] = base.empty() ? "detect_leaks=0" : base + ":detect_leaks=0";
}

std::string stop_note(const std::string& signal) {
  return "the run was stopped by " + signal + " while this scenario was running";
}

void check_pretty(const Fault& fault, const e2e::RunResult& r) {
  EXPECT_NE(r.out.find(fault.captured), std::string::npos) << r.out;
  if (!fault.crashed.empty()) {
    EXPECT_NE(r.out.find(fault.captured + "error: scenario " + fault.crashed + " crashed with signal " +
                         fault.crash_signal + "\n"),
              std::string::npos)
        << r.out;
  }
  const std::string signal = fault.death ? sigabbrev_np(fault.death) : "";
  for (const auto& [name, output] : fault.stopped) {
    EXPECT_NE(r.out.find("test " + name + " ... FAILED\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("---- " + name + " stdout ----\n" + output + "note: " + stop_note("SIG" + signal)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("failures:\n    "), std::string::npos) << r.out;
  }
  if (!fault.counts.empty()) {
    EXPECT_NE(r.out.find("test result: FAILED. " + fault.counts), std::string::npos) << r.out;
  }
}

void check_json(const Fault& fault, const e2e::RunResult& r) {
  if (!fault.cut_short) expect_json_lines(r.out);
  EXPECT_NE(r.out.find(json_escaped(fault.captured)), std::string::npos) << r.out;
  if (!fault.crashed.empty()) {
    EXPECT_NE(r.out.find("{ \"type\": \"test\", \"name\": \"" + fault.crashed + "\", \"event\": \"failed\", \"stdout\": \"" +
                         json_escaped(fault.captured) + "\", \"message\": \"crashed with signal " + fault.crash_signal +
                         "\" }\n"),
              std::string::npos)
        << r.out;
  }
  const std::string signal = fault.death ? std::string("SIG") + sigabbrev_np(fault.death) : "";
  for (const auto& [name, output] : fault.stopped) {
    EXPECT_NE(r.out.find("{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"failed\", \"stdout\": \"" +
                         json_escaped(output) + "\", \"message\": \"" + stop_note(signal) + "\" }\n"),
              std::string::npos)
        << r.out;
  }
  if (!fault.counts.empty()) {
    EXPECT_NE(r.out.find("{ \"type\": \"suite\", \"event\": \"failed\", "), std::string::npos) << r.out;
  }
}

const std::string kOlderReport = "<?xml version=\"1.0\"?><testsuites/>\n";

// However the run ended, no temporary document is left beside the file.
void expect_no_temporary_beside(const std::string& file) {
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
}

void check_junit_file(const Fault& fault, const std::string& file) {
  expect_no_temporary_beside(file);
  const std::string document = read_file(file);
  // No report end, no document: the older file stays as it was.
  if (fault.stopped.empty()) {
    EXPECT_EQ(document, kOlderReport);
    return;
  }
  e2e::expect_valid_junit_file(file);
  const std::string signal = std::string("SIG") + sigabbrev_np(fault.death);
  for (const auto& [name, output] : fault.stopped) {
    EXPECT_NE(document.find("name=\"" + name + "\""), std::string::npos) << document;
    EXPECT_NE(document.find("<failure message=\"" + stop_note(signal) + "\""), std::string::npos) << document;
    // The document keeps each line in a section of its own.
    EXPECT_NE(document.find("<![CDATA[" + output.substr(0, output.find('\n')) + "]]>"), std::string::npos) << document;
  }
}

std::vector<Fault> faults() {
  const std::string exit_line = "error: the process was asked to exit while scenarios were running: ";
  const std::vector<std::string> one_worker = {"--test-threads", "1"};
  const auto select = [&](std::vector<std::string> names, const std::string& workers) {
    std::vector<std::string> args{"--exact"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"--test-threads", workers});
    return args;
  };
  std::vector<Fault> table;
  table.push_back({.label = "exit(0) in a scenario",
                   .args = select({"exits_with_zero"}, "1"),
                   .status = 101,
                   .exit_lines = {exit_line + "exits_with_zero\n"},
                   .captured = "printed before exit\n"});
  table.push_back({.label = "quick_exit(0) in a scenario",
                   .args = select({"quick_exits_with_zero"}, "1"),
                   .status = 101,
                   .exit_lines = {exit_line + "quick_exits_with_zero\n"},
                   .captured = "printed before quick_exit\n"});
  table.push_back({.label = "_exit(0) in a scenario",
                   .args = select({"underscore_exits_with_zero"}, "1"),
                   .status = 101,
                   .exit_lines = {exit_line + "underscore_exits_with_zero\n"},
                   .captured = "printed before _exit\n"});
  table.push_back({.label = "_Exit(0) in a scenario, on four workers",
                   .args = select({"capital_exits_with_zero", "a_passes"}, "4"),
                   .status = 101,
                   // a_passes runs beside it, so it may still be running then.
                   .exit_lines = {exit_line + "capital_exits_with_zero\n",
                                  exit_line + "a_passes, capital_exits_with_zero\n",
                                  exit_line + "capital_exits_with_zero, a_passes\n"},
                   .captured = "printed before _Exit\n"});
  const std::string exec_line = "error: the process was asked to exec while scenarios were running: ";
  table.push_back({.label = "execl of a program that ends with 0",
                   .args = select({"execs_true"}, "1"),
                   .status = 101,
                   .exit_lines = {exec_line + "execs_true\n"},
                   .captured = "printed before exec\n"});
  table.push_back({.label = "execvp of a program that ends with 0, on four workers",
                   .args = select({"execs_true_with_execvp"}, "4"),
                   .status = 101,
                   .exit_lines = {exec_line + "execs_true_with_execvp\n"},
                   .captured = "printed before execvp\n"});
  table.push_back({.label = "exit(0) in a thread the scenario started",
                   .args = select({"exits_from_a_helper_thread"}, "1"),
                   .status = 101,
                   .exit_lines = {exit_line + "exits_from_a_helper_thread\n"},
                   .captured = "printed before the helper\nprinted by the helper\n"});
  table.push_back({.label = "exit(0) while another scenario runs",
                   .args = select({"exits_while_c_hangs", "hangs_c"}, "4"),
                   .status = 101,
                   .exit_lines = {exit_line + "exits_while_c_hangs, hangs_c\n", exit_line + "hangs_c, exits_while_c_hangs\n"},
                   .captured = "printed before exit\n"});
  table.push_back({.label = "abort",
                   .args = select({"a_passes", "aborts"}, "1"),
                   .death = SIGABRT,
                   .crashed = "aborts",
                   .crash_signal = "SIGABRT",
                   .captured = "printed before abort\n"});
  table.push_back({.label = "abort while another scenario runs",
                   .args = select({"aborts", "hangs_c"}, "4"),
                   .death = SIGABRT,
                   .crashed = "aborts",
                   .crash_signal = "SIGABRT",
                   .captured = "printed before abort\n"});
  table.push_back({.label = "abort in a thread the scenario started, while another scenario runs",
                   .args = select({"aborts_in_a_thread_it_started", "hangs_c"}, "4"),
                   .death = SIGABRT,
                   .crashed = "aborts_in_a_thread_it_started",
                   .crash_signal = "SIGABRT",
                   .captured = "printed before the thread\nprinted by the thread\n"});
  table.push_back({.label = "a write through a bad pointer",
                   .args = select({"writes_through_a_bad_pointer"}, "1"),
                   .death = SIGSEGV,
                   .crashed = "writes_through_a_bad_pointer",
                   .crash_signal = "SIGSEGV",
                   .captured = "printed before the bad write\n"});
  table.push_back({.label = "a stack overflow",
                   .args = select({"overflows_its_stack"}, "2"),
                   .death = SIGSEGV,
                   .crashed = "overflows_its_stack",
                   .crash_signal = "SIGSEGV",
                   .captured = "printed before the overflow\n"});
  table.push_back({.label = "a stack overflow on a std::thread the scenario started",
                   .args = select({"overflows_a_std_thread_stack", "a_passes"}, "4"),
                   .death = SIGSEGV,
                   .crashed = "overflows_a_std_thread_stack",
                   .crash_signal = "SIGSEGV",
                   .captured = "printed before the thread overflows\n"});
  table.push_back({.label = "a stack overflow on a pthread the scenario started",
                   .args = select({"overflows_a_pthread_stack"}, "1"),
                   .death = SIGSEGV,
                   .crashed = "overflows_a_pthread_stack",
                   .crash_signal = "SIGSEGV",
                   .captured = "printed before the pthread overflows\n"});
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    table.push_back({.label = name + " on one worker",
                     .args = select({"a_passes", "b_fails", "hangs_c", "hangs_d"}, "1"),
                     .signals = {{.signal = signal, .after_ready_lines = 1}},
                     .death = signal,
                     .captured = "own output of b\n",
                     .stopped = {{"hangs_c", "c is waiting\n"}},
                     .counts = "1 passed; 2 failed;"});
    // A run of one scenario has no watcher thread: the handler requests the
    // stop itself, and the run reports it as any other.
    for (const std::string workers : {"1", "8"})
      table.push_back({.label = name + ", the run's only scenario, on " + workers + " workers",
                       .args = select({"hangs_c"}, workers),
                       .signals = {{.signal = signal, .after_ready_lines = 1}},
                       .death = signal,
                       .captured = "c is waiting\n",
                       .stopped = {{"hangs_c", "c is waiting\n"}},
                       .counts = "0 passed; 1 failed;"});
    if (signal == SIGHUP) continue;
    table.push_back({.label = name + " on eight workers",
                     .args = select({"hangs_c", "hangs_d"}, "8"),
                     .signals = {{.signal = signal, .after_ready_lines = 2}},
                     .death = signal,
                     .captured = "c is waiting\n",
                     .stopped = {{"hangs_c", "c is waiting\n"}, {"hangs_d", "d is waiting\n"}},
                     .counts = "0 passed; 2 failed;"});
  }
  table.push_back({.label = "a second SIGTERM while the report is written",
                   .args = select({"prints_a_lot_then_hangs"}, "1"),
                   .signals = {{.signal = SIGTERM, .after_ready_lines = 1},
                               {.signal = SIGTERM, .after_ready_lines = 1, .after_stdout = "start of a long output",
                                .then_stop_reading = true}},
                   .death = SIGTERM,
                   .captured = "start of a long output\n",
                   .cut_short = true});
  return table;
}

// Every fault in every form, on fresh threads or on reused ones
// (SCENARIO_REUSE_THREADS=1), whose workers write the report themselves: two
// tests, so that the two modes run side by side.
void expect_each_fault_in_each_report_form(bool reuse_threads) {
  for (const Fault& fault : faults()) {
    for (const Form form : {Form::Pretty, Form::Json, Form::JunitFile}) {
      SCOPED_TRACE(fault.label + ", " + form_name(form) + (reuse_threads ? ", reused threads" : ""));
      e2e::RunSpec launch{.program = e2e::fixture_program("fixture_process_faults"), .args = fault.args};
      launch.signals = fault.signals;
      if (!fault.crashed.empty()) launch.env = signals_left_to_the_run();
      if (reuse_threads) {
        launch.env["SCENARIO_REUSE_THREADS"] = "1";
#if defined(PROGRAMS_SANITIZE_THREAD)
        // An ending in the middle of the run finds a reused worker that ran
        // out of scenarios ended and not yet joined, which the sanitizer
        // reports as a leak at the process's end: its report, not the run's.
        std::string& options = launch.env["TSAN_OPTIONS"];
        if (options.empty()) options = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
        options += (options.empty() ? "" : ":") + std::string("report_thread_leaks=0");
#endif
      }
      if (form == Form::Json) {
        launch.args.insert(launch.args.end(), {"--format", "json", "-Z", "unstable-options"});
        launch.env["SCENARIO_BOOTSTRAP"] = "1";
      }
      const std::string xml_file = e2e::temp_dir() + "/report.xml";
      if (form == Form::JunitFile) {
        std::ofstream(xml_file, std::ios::binary) << kOlderReport;
        launch.env["XML_OUTPUT_FILE"] = xml_file;
      }
      const auto r = e2e::run(launch);

      EXPECT_EQ(r.signal, fault.death) << r.err;
      if (fault.status >= 0) {
        EXPECT_EQ(r.status, fault.status);
      }
      if (!fault.exit_lines.empty()) {
        bool named = false;
        for (const std::string& line : fault.exit_lines) named = named || r.err.ends_with(line);
        EXPECT_TRUE(named) << r.err;
      }
      if (fault.cut_short) {
        EXPECT_EQ(r.out.find("test result:"), std::string::npos) << r.out.substr(0, 500);
        EXPECT_EQ(r.out.find("\"type\": \"suite\", \"event\": \"failed\""), std::string::npos);
      }
      if (form == Form::Json) {
        check_json(fault, r);
      } else {
        check_pretty(fault, r);
      }
      if (form == Form::JunitFile) check_junit_file(fault, xml_file);
    }
  }
}

TEST(ProcessEnd, EachFaultInEachReportForm) { expect_each_fault_in_each_report_form(false); }

TEST(ProcessEnd, EachFaultInEachReportFormOnReusedThreads) { expect_each_fault_in_each_report_form(true); }

// The crash report's JSON event is escaped without the JSON form's own
// code (no allocation in a signal handler): it must read back as that form
// would have written it, invalid UTF-8 replaced.
TEST(ProcessEnd, ACrashEventReadsBackAsTheOutputThatWasCaptured) {
  if (!python()) GTEST_SKIP() << "python3 is not available";
  e2e::RunSpec launch{.program = e2e::fixture_program("fixture_process_faults"),
                      .args = {"--exact", "aborts_after_awkward_output", "--format", "json", "-Z", "unstable-options"},
                      .env = signals_left_to_the_run()};
  launch.env["SCENARIO_BOOTSTRAP"] = "1";
  const auto r = e2e::run(launch);
  EXPECT_EQ(r.signal, SIGABRT);
  expect_json_lines(r.out);
  const std::string file = e2e::temp_dir() + "/stream.json";
  std::ofstream(file, std::ios::binary) << r.out;
  const auto read = e2e::run({.program = *python(),
                              .args = {"-c",
                                       "import json, sys\n"
                                       "last = json.loads(open(sys.argv[1], 'rb').read().decode().splitlines()[-1])\n"
                                       "sys.stdout.buffer.write((last['name'] + '|' + last['stdout'] + '|' + "
                                       "last['message']).encode())\n",
                                       file}});
  EXPECT_EQ(read.out, "aborts_after_awkward_output|quote \" backslash \\ tab \t bell \a invalid "
                      "\xef\xbf\xbd\xef\xbf\xbd end\n|crashed with signal SIGABRT")
      << read.err;
}

// Launches the fixture in one form, with the form's own checks ready.
e2e::RunSpec in_form(std::vector<std::string> args, Form form, const std::string& xml_file) {
  e2e::RunSpec launch{.program = e2e::fixture_program("fixture_process_faults"), .args = std::move(args)};
  if (form == Form::Json) {
    launch.args.insert(launch.args.end(), {"--format", "json", "-Z", "unstable-options"});
    launch.env["SCENARIO_BOOTSTRAP"] = "1";
  }
  if (form == Form::JunitFile) {
    std::ofstream(xml_file, std::ios::binary) << kOlderReport;
    launch.env["XML_OUTPUT_FILE"] = xml_file;
  }
  return launch;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A scenario whose own thread ends before its result (pthread_exit, a
// cancellation, a failure whose thrown object throws again as it is
// destroyed) fails with what it printed, once, and the run goes on.
TEST(ProcessEnd, AScenarioThreadThatEndsEarlyFailsOnceAndTheRunGoesOn) {
  struct Row {
    std::string scenario;
    std::string printed;
    std::string message;  // in the failure's note, the JSON event and the JUnit failure
  };
  const std::vector<Row> rows = {
      {"ends_its_thread_with_pthread_exit", "printed before pthread_exit\n",
       "the scenario's thread was ended by pthread_exit"},
      {"cancels_its_own_thread", "printed before the cancel\n", "the scenario's thread was ended by pthread_exit"},
      {"throws_what_throws_when_destroyed", "printed before the throw\n",
       "scenario raised a value of type `(anonymous namespace)::ThrowsWhenDestroyed`, which is not a text"},
  };
  for (const Row& row : rows) {
    for (const Form form : {Form::Pretty, Form::Json, Form::JunitFile}) {
      for (const std::string workers : {"1", "4"}) {
        SCOPED_TRACE(row.scenario + ", " + form_name(form) + ", " + workers + " workers");
        const std::string xml_file = e2e::temp_dir() + "/report.xml";
        e2e::RunSpec launch =
            in_form({"--exact", row.scenario, "a_passes", "b_fails", "--test-threads", workers}, form, xml_file);
        without_leak_checks(launch.env);
        const auto r = e2e::run(launch);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 101) << r.err;
        if (form == Form::Json) {
          expect_json_lines(r.out);
          EXPECT_EQ(count_of(r.out, "\"name\": \"" + row.scenario + "\", \"event\": \"failed\""), 1u) << r.out;
          EXPECT_EQ(count_of(r.out, "\"name\": \"" + row.scenario + "\", \"event\": \"ok\""), 0u) << r.out;
          EXPECT_NE(r.out.find(json_escaped(row.printed)), std::string::npos) << r.out;
          EXPECT_NE(r.out.find("\"event\": \"failed\", \"passed\": 1, \"failed\": 2"), std::string::npos) << r.out;
        } else {
          EXPECT_EQ(count_of(r.out, "test " + row.scenario + " ... FAILED\n"), 1u) << r.out;
          EXPECT_NE(r.out.find("---- " + row.scenario + " stdout ----\n" + row.printed), std::string::npos) << r.out;
          EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
          EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 2 failed;"), std::string::npos) << r.out;
        }
        if (form == Form::JunitFile) {
          e2e::expect_valid_junit_file(xml_file);
          const std::string document = read_file(xml_file);
          EXPECT_EQ(count_of(document, "name=\"" + row.scenario + "\""), 1u) << document;
        }
      }
    }
  }
}

// With no thread to be had, a scenario runs on the calling thread, the
// run's own: one that ends its thread there cannot be reported, and the
// run must not go quiet with the main thread gone (which ends the process
// with status 0). It ends with 101 and a line naming the scenario, with
// no summary, and the older JUnit document kept, in both worker modes.
TEST(ProcessEnd, AScenarioThatEndsTheCallingThreadItRanOnEndsTheRunNamingIt) {
  for (const std::string scenario : {"ends_its_thread_with_pthread_exit", "cancels_its_own_thread"}) {
    for (const Form form : {Form::Pretty, Form::JunitFile}) {
      for (const std::string workers : {"1", "2"}) {
        for (const bool reuse : {false, true}) {
          SCOPED_TRACE(scenario + ", " + form_name(form) + ", " + workers + " workers" + (reuse ? ", reused" : ""));
          const std::string xml_file = e2e::temp_dir() + "/report.xml";
          e2e::RunSpec launch =
              in_form({"--exact", "a_passes", "b_fails", scenario, "--test-threads", workers}, form, xml_file);
          launch.env["LD_PRELOAD"] = EAGAIN_SHIM;
          if (reuse) launch.env["SCENARIO_REUSE_THREADS"] = "1";
          const auto r = e2e::run(launch);
          EXPECT_EQ(r.signal, 0);
          EXPECT_EQ(r.status, 101);
          EXPECT_TRUE(r.err.ends_with("error: scenario " + scenario + " ended without a result\n")) << r.err;
          EXPECT_EQ(r.out.find("test result:"), std::string::npos) << r.out;
          if (form == Form::JunitFile) {
            EXPECT_EQ(read_file(xml_file), kOlderReport);
          }
        }
      }
    }
  }
}

// Endings that no fault of the running scenario's own thread caused (a
// signal sent to the process, a timer's, a left-behind thread's abort or
// exit) and std::terminate on a helper thread: the process ends as it must,
// standard error's last line names what happened and the running
// scenarios, each scenario has one result at most, the stopped one gets
// its output with it, every JSON line parses, and with no report end the
// older XML file stays.
TEST(ProcessEnd, EndingsThatNameEveryRunningScenario) {
  struct Row {
    std::string label;
    std::vector<std::string> scenarios;
    bool any_workers = true;  // else one worker: the first ends before the second starts
    int death = 0;
    int status = -1;
    std::string err_line;
    std::string stopped;         // the scenario whose result the ending writes
    std::string printed;         // what it printed
    std::string message;         // its result's message
    int line_fd = 1;             // where the console forms' naming line goes (0: none)
    std::string passed;          // a scenario whose one result is ok
    std::string program = "fixture_process_faults";
  };
  const std::string left = "leaves_a_thread_that_ends_the_process";
  const std::vector<Row> rows = {
      {"kill(getpid(), SIGSEGV)", {"sends_itself_sigsegv"}, true, SIGSEGV, -1,
       "error: the process got signal SIGSEGV while scenarios were running: sends_itself_sigsegv\n",
       "sends_itself_sigsegv", "printed before kill\n", "was running when the process got signal SIGSEGV"},
      {"SIGUSR1 left at its default", {"sends_itself_sigusr1", "a_passes"}, false, SIGUSR1, -1,
       "error: the process got signal SIGUSR1 while scenarios were running: sends_itself_sigusr1\n",
       "sends_itself_sigusr1", "printed before SIGUSR1\n", "was running when the process got signal SIGUSR1", 1,
       "a_passes"},
      {"a timer's SIGALRM left at its default", {"lets_an_alarm_go_off"}, true, SIGALRM, -1,
       "error: the process got signal SIGALRM while scenarios were running: lets_an_alarm_go_off\n",
       "lets_an_alarm_go_off", "printed before the alarm\n", "was running when the process got signal SIGALRM"},
      {"std::terminate on a helper thread", {"terminates_on_a_helper_thread"}, true, SIGABRT, -1,
       "terminate called without an active exception\n", "terminates_on_a_helper_thread",
       "printed before the helper\nprinted by the helper\n", "was ended by std::terminate", 2},
      {"a thread_local's destructor that throws on a helper thread", {"terminates_in_a_thread_local_destructor"}, true,
       SIGABRT, -1,
       "terminate called after throwing an instance of 'std::runtime_error'\n"
       "  what():  thrown by a thread_local's destructor\n",
       "terminates_in_a_thread_local_destructor", "printed before the helper\nprinted by the helper\n",
       "was ended by std::terminate", 2, "", "fixture_runtime_endings"},
      {"a destructor that throws on a helper thread", {"terminates_in_a_destructor_on_a_helper"}, true, SIGABRT, -1,
       "terminate called after throwing an instance of 'std::runtime_error'\n  what():  thrown by a destructor\n",
       "terminates_in_a_destructor_on_a_helper", "printed before the helper\nprinted by the helper\n",
       "was ended by std::terminate", 2, "", "fixture_runtime_endings"},
      {"abort on a thread a finished scenario left behind", {left, "sets_off_an_abort_left_behind"}, false, SIGABRT, -1,
       "error: a thread left behind by scenario " + left +
           " crashed with signal SIGABRT while scenarios were running: sets_off_an_abort_left_behind\n",
       "sets_off_an_abort_left_behind", "printed by the one it stops\n",
       "was stopped: a thread left behind by scenario " + left + " crashed with signal SIGABRT", 1, left},
      {"exit on a thread a finished scenario left behind", {left, "sets_off_an_exit_left_behind"}, false, 0, 101,
       "error: a thread left behind by scenario " + left +
           " asked the process to exit while scenarios were running: sets_off_an_exit_left_behind\n",
       "sets_off_an_exit_left_behind", "printed by the one it stops\n",
       "was stopped: a thread left behind by scenario " + left + " asked the process to exit", 0, left},
  };
  for (const Row& row : rows) {
#if defined(PROGRAMS_SANITIZE_THREAD)
    // ThreadSanitizer may put off the handler of a signal sent to the
    // process for good (the scenario it lands on hangs in a sleep): those
    // rows are left to the other builds.
    if (row.label.starts_with("kill") || row.label.starts_with("SIGUSR1") || row.label.starts_with("a timer")) continue;
#endif
    for (const Form form : {Form::Pretty, Form::Json, Form::JunitFile}) {
      for (const std::string workers : {"1", "4"}) {
        if (!row.any_workers && workers != "1") continue;
        SCOPED_TRACE(row.label + ", " + form_name(form) + ", " + workers + " workers");
        const std::string xml_file = e2e::temp_dir() + "/report.xml";
        std::vector<std::string> args{"--exact"};
        args.insert(args.end(), row.scenarios.begin(), row.scenarios.end());
        args.insert(args.end(), {"--test-threads", workers});
        e2e::RunSpec launch = in_form(args, form, xml_file);
        launch.program = e2e::fixture_program(row.program);
        for (const auto& [name, value] : signals_left_to_the_run()) launch.env[name] = value;
        const auto r = e2e::run(launch);
        EXPECT_EQ(r.signal, row.death) << r.err;
        if (row.status >= 0) {
          EXPECT_EQ(r.status, row.status) << r.err;
        }
        // The line, then perhaps a note on where the fault lies.
        EXPECT_NE(r.err.find(row.err_line), std::string::npos) << r.err;
        if (form == Form::Json) {
          expect_json_lines(r.out);
          EXPECT_NE(r.out.find("{ \"type\": \"test\", \"name\": \"" + row.stopped +
                               "\", \"event\": \"failed\", \"stdout\": \"" + json_escaped(row.printed) +
                               "\", \"message\": \"" + row.message + "\" }\n"),
                    std::string::npos)
              << r.out;
          for (const std::string& name : row.scenarios)
            EXPECT_LE(count_of(r.out, "\"name\": \"" + name + "\", \"event\": \""), 1u) << r.out;
          if (!row.passed.empty()) {
            EXPECT_EQ(count_of(r.out, "\"name\": \"" + row.passed + "\", \"event\": \"ok\" }"), 1u) << r.out;
          }
        } else {
          if (row.line_fd != 0) {
            EXPECT_NE(r.out.find(row.printed), std::string::npos) << r.out;
            const std::string line = "error: scenario " + row.stopped + " " + row.message + "\n";
            EXPECT_NE((row.line_fd == 1 ? r.out : r.err).find(line), std::string::npos) << r.out << r.err;
          }
          if (!row.passed.empty()) {
            EXPECT_EQ(count_of(r.out, "test " + row.passed + " ... ok\n"), 1u) << r.out;
          }
        }
        if (form == Form::JunitFile) {
          EXPECT_EQ(read_file(xml_file), kOlderReport);
        }
      }
    }
  }
}

// A terminal hang-up: the console is gone (its writes fail) when the stop
// is reported, and the file report is completed and committed all the same.
TEST(ProcessEnd, AHangUpWithTheConsoleGoneStillCommitsTheFileReport) {
  for (const std::string workers : {"1", "4"}) {
    SCOPED_TRACE(workers + " workers");
    const std::string xml_file = e2e::temp_dir() + "/report.xml";
    e2e::RunSpec launch = in_form({"--exact", "a_passes", "hangs_c", "--test-threads", workers}, Form::JunitFile, xml_file);
    // The last the console shows before the run waits on hangs_c.
    launch.stdout_close_after = workers == "1" ? "test hangs_c ... " : "test a_passes ... ok\n";
    launch.signals = {{.signal = SIGHUP, .after_ready_lines = 1}};
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.signal, SIGHUP) << r.err;
    e2e::expect_valid_junit_file(xml_file);
    const std::string document = read_file(xml_file);
    EXPECT_NE(document.find("<failure message=\"" + stop_note("SIGHUP") + "\""), std::string::npos) << document;
    EXPECT_NE(document.find("name=\"a_passes\""), std::string::npos) << document;
  }
}

// SIGTERM when no thread can be made for the signal watcher: the handler
// ends the run itself, as a crash does, and the process dies by the signal.
TEST(ProcessEnd, AStopSignalWithNoWatcherThreadStillNamesTheRunningScenario) {
#if defined(PROGRAMS_SANITIZE_THREAD)
  // ThreadSanitizer puts a handler off until its thread makes a call it
  // knows may block, which a scenario that hangs may never make; its builds
  // take the stop signals on a thread of their own, which this row denies.
  GTEST_SKIP() << "a stop signal's handler may be put off for good under ThreadSanitizer";
#endif
  for (const Form form : {Form::Pretty, Form::Json, Form::JunitFile}) {
    for (const std::string workers : {"1", "4"}) {
      SCOPED_TRACE(std::string(form_name(form)) + ", " + workers + " workers");
      const std::string xml_file = e2e::temp_dir() + "/report.xml";
      e2e::RunSpec launch =
          in_form({"--exact", "a_passes", "hangs_c", "--test-threads", workers}, form, xml_file);
      launch.env["LD_PRELOAD"] = EAGAIN_SHIM;
      launch.env["EAGAIN_SHIM_PLAIN_THREADS"] = "1";
      // On 4 workers a_passes runs beside hangs_c: the signal waits for its result.
      launch.signals = {{.signal = SIGTERM,
                         .after_ready_lines = 1,
                         .after_stdout = form == Form::Json ? "\"name\": \"a_passes\", \"event\": \"ok\""
                                                             : "test a_passes ... ok"}};
      const auto r = e2e::run(launch);
      EXPECT_EQ(r.signal, SIGTERM) << r.err;
      EXPECT_TRUE(r.err.ends_with("error: the run was stopped by SIGTERM while scenarios were running: hangs_c\n"))
          << r.err;
      if (form == Form::Json) {
        expect_json_lines(r.out);
        EXPECT_NE(r.out.find("{ \"type\": \"test\", \"name\": \"hangs_c\", \"event\": \"failed\", \"stdout\": "
                             "\"c is waiting\\n\", \"message\": \"was stopped by SIGTERM\" }\n"),
                  std::string::npos)
            << r.out;
      } else {
        EXPECT_NE(r.out.find("c is waiting\nerror: scenario hangs_c was stopped by SIGTERM\n"), std::string::npos)
            << r.out;
      }
      if (form == Form::JunitFile) {
        EXPECT_EQ(read_file(xml_file), kOlderReport);
      }
    }
  }
}

// A crash whose last words meet a full non-blocking pipe whose reader comes
// late: the crash writer waits for room instead of giving up, and every
// JSON line arrives whole.
TEST(ProcessEnd, ACrashIntoASlowNonBlockingPipeWritesWholeLines) {
  for (const std::string workers : {"1", "4"}) {
    SCOPED_TRACE(workers + " workers");
    e2e::RunSpec launch = in_form({"--exact", "prints_a_lot_then_aborts", "a_passes", "--test-threads", workers},
                                  Form::Json, "");
    for (const auto& [name, value] : signals_left_to_the_run()) launch.env[name] = value;
    launch.stdout_nonblocking = true;
    launch.stdout_late_reader = true;
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.signal, SIGABRT);
    expect_json_lines(r.out);
    EXPECT_NE(r.out.find("end of a long output\\n\", \"message\": \"crashed with signal SIGABRT\" }\n"),
              std::string::npos)
        << r.out.substr(0, 300);
  }
}

// A crash while the report writes a large result line to a slow reader,
// holding standard output's lock: the last words wait while the line goes
// out, then follow it on a line of their own. Every line arrives whole.
TEST(ProcessEnd, ACrashWhileTheReportWritesALargeLineToASlowReaderKeepsEveryLineWhole) {
  for (const std::string workers : {"2", "4"}) {
    SCOPED_TRACE(workers + " workers");
    e2e::RunSpec launch = in_form({"--exact", "prints_a_big_result_and_fails",
                                   "aborts_while_the_report_writes_a_big_result", "--test-threads", workers},
                                  Form::Json, "");
    launch.program = e2e::fixture_program("fixture_runtime_endings");
    for (const auto& [name, value] : signals_left_to_the_run()) launch.env[name] = value;
    launch.stdout_slow_reader = true;
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    expect_json_lines(r.out);
    EXPECT_NE(r.out.find("\\nend of a big output\\n"), std::string::npos) << r.out.substr(0, 300);
    EXPECT_TRUE(r.out.ends_with("{ \"type\": \"test\", \"name\": \"aborts_while_the_report_writes_a_big_result\", "
                                "\"event\": \"failed\", \"stdout\": \"printed before the abort\\n\", "
                                "\"message\": \"crashed with signal SIGABRT\" }\n"))
        << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  }
}

// The JUnit form on standard output writes its document at the run's end:
// an ending in the middle of the run leaves the declaration, then what the
// scenario printed (its last words, as in the pretty form) and no document
// element; the naming line stands where the pretty form has it.
TEST(ProcessEnd, AnEndingMidRunLeavesTheJunitDeclarationAndTheCapturedOutput) {
  struct Row {
    std::string scenario;
    int death = 0;
    int status = -1;
    std::string after_declaration;  // all the rest of standard output
    std::string err_line;           // a line standard error holds
    std::string program = "fixture_process_faults";
  };
  const std::string helper_output = "printed before the helper\nprinted by the helper\n";
  const std::vector<Row> rows = {
      {"aborts", SIGABRT, -1, "printed before abort\nerror: scenario aborts crashed with signal SIGABRT\n", ""},
      {"exits_with_zero", 0, 101, "printed before exit\n",
       "error: the process was asked to exit while scenarios were running: exits_with_zero\n"},
      {"terminates_on_a_helper_thread", SIGABRT, -1, helper_output,
       "error: scenario terminates_on_a_helper_thread was ended by std::terminate\n"},
      {"terminates_in_a_thread_local_destructor", SIGABRT, -1, helper_output,
       "error: scenario terminates_in_a_thread_local_destructor was ended by std::terminate\n",
       "fixture_runtime_endings"},
      {"terminates_in_a_destructor_on_a_helper", SIGABRT, -1, helper_output,
       "error: scenario terminates_in_a_destructor_on_a_helper was ended by std::terminate\n",
       "fixture_runtime_endings"},
  };
  for (const Row& row : rows) {
    for (const std::string workers : {"1", "4"}) {
      SCOPED_TRACE(row.scenario + ", " + workers + " workers");
      e2e::RunSpec launch{.program = e2e::fixture_program(row.program),
                          .args = {"--exact", row.scenario, "--test-threads", workers, "--format", "junit", "-Z",
                                   "unstable-options"},
                          .env = signals_left_to_the_run()};
      launch.env["SCENARIO_BOOTSTRAP"] = "1";
      const auto r = e2e::run(launch);
      EXPECT_EQ(r.signal, row.death) << r.err;
      if (row.status >= 0) {
        EXPECT_EQ(r.status, row.status) << r.err;
      }
      const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
      // A crash may add a note on where the fault lies.
      EXPECT_TRUE(r.out.starts_with(declaration + row.after_declaration)) << r.out;
      EXPECT_EQ(r.out.find("<testsuites>"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(row.err_line), std::string::npos) << r.err;
    }
  }
}

// Bazel's undeclared outputs get the run's JSON event stream as a file,
// the record CI keeps: an ending in the middle of the run writes its
// events there as the JSON form writes them on standard output, whichever
// form standard output has. In the JSON form the two are the same bytes.
TEST(ProcessEnd, TheJsonRecordOfUndeclaredOutputsHoldsTheEndingsEvents) {
  struct Row {
    std::string label;
    std::vector<std::string> scenarios;
    std::string event;  // the ending's event line, as the JSON stream has it
    std::vector<e2e::SignalStep> signals;
  };
  const std::string left = "leaves_a_thread_that_ends_the_process";
  const auto failed = [](const std::string& name, const std::string& printed, const std::string& message) {
    return "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"failed\", \"stdout\": \"" +
           json_escaped(printed) + "\", \"message\": \"" + message + "\" }\n";
  };
  std::vector<Row> rows = {
      {"abort", {"a_passes", "aborts"}, failed("aborts", "printed before abort\n", "crashed with signal SIGABRT")},
      {"exit(0)", {"a_passes", "exits_with_zero"},
       failed("exits_with_zero", "printed before exit\n", "asked the process to exit")},
      {"std::terminate on a helper thread", {"terminates_on_a_helper_thread"},
       failed("terminates_on_a_helper_thread", "printed before the helper\nprinted by the helper\n",
              "was ended by std::terminate")},
      {"exit on a thread a finished scenario left behind", {left, "sets_off_an_exit_left_behind"},
       failed("sets_off_an_exit_left_behind", "printed by the one it stops\n",
              "was stopped: a thread left behind by scenario " + left + " asked the process to exit")},
      {"SIGTERM", {"a_passes", "hangs_c"},
       failed("hangs_c", "c is waiting\n", stop_note("SIGTERM")),
       {{.signal = SIGTERM, .after_ready_lines = 1}}},
  };
#if !defined(PROGRAMS_SANITIZE_THREAD)
  // Left to the other builds, as in the table above.
  rows.push_back({"kill(getpid(), SIGSEGV)", {"sends_itself_sigsegv"},
                  failed("sends_itself_sigsegv", "printed before kill\n",
                         "was running when the process got signal SIGSEGV")});
#endif
  for (const Row& row : rows) {
    for (const Form form : {Form::Pretty, Form::Json}) {
      SCOPED_TRACE(row.label + ", " + form_name(form));
      std::vector<std::string> args{"--exact"};
      args.insert(args.end(), row.scenarios.begin(), row.scenarios.end());
      args.insert(args.end(), {"--test-threads", "1"});
      e2e::RunSpec launch = in_form(args, form, "");
      for (const auto& [name, value] : signals_left_to_the_run()) launch.env[name] = value;
      const std::string outputs = e2e::temp_dir();
      launch.env["TEST_UNDECLARED_OUTPUTS_DIR"] = outputs;
      launch.signals = row.signals;
      const auto r = e2e::run(launch);
      EXPECT_NE(r.signal + r.status, 0) << r.err;
      const std::string record = read_file(outputs + "/scenarios.jsonl");
      expect_json_lines(record);
      EXPECT_EQ(count_of(record, row.event), 1u) << record;
      if (form == Form::Json) {
        EXPECT_EQ(record, r.out);
      }
      std::filesystem::remove(outputs + "/scenarios.jsonl");
    }
  }
}

// A signal the program handles itself is left to it: the run goes on.
TEST(ProcessEnd, ASignalTheProgramHandlesIsLeftToIt) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_process_faults"),
                           .args = {"--exact", "handles_sigusr2_itself", "a_passes"}});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Children forked by scenarios (no exec, or an exec) crash, abort, exit,
// _exit, get a stop signal, print through std::cout to a descriptor 1 of
// their own, or come by the twenty while helpers print: each
// ends as a plain program's child would (its scenario checks how), its
// output reaches the real standard error, the runner writes nothing for it,
// and every scenario gets one result. Never a hang.
TEST(ProcessEnd, ForkedChildrenBehaveAsInAPlainProgram) {
  const std::vector<std::string> scenarios = {"child_aborts",     "child_crashes",
                                              "child_exits",      "child_prints_and_underscore_exits",
                                              "child_execs",      "child_gets_a_stop_signal",
                                              "child_prints_through_std_cout",
                                              "many_children_while_helpers_print"};
  for (const Form form : {Form::Pretty, Form::Json, Form::JunitFile}) {
    for (const std::string workers : {"1", "4"}) {
      SCOPED_TRACE(std::string(form_name(form)) + ", " + workers + " workers");
      const std::string xml_file = e2e::temp_dir() + "/report.xml";
      std::vector<std::string> args{"--exact"};
      args.insert(args.end(), scenarios.begin(), scenarios.end());
      args.insert(args.end(), {"--test-threads", workers});
      e2e::RunSpec launch = in_form(args, form, xml_file);
      launch.program = e2e::fixture_program("fixture_forks");
      for (const auto& [name, value] : signals_left_to_the_run()) launch.env[name] = value;
      without_leak_checks(launch.env);
      const auto r = e2e::run(launch);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      for (const std::string& name : scenarios) {
        if (name != "many_children_while_helpers_print") {
          EXPECT_EQ(count_of(r.err, "child of " + name + "\n"), 1u) << r.err;
        }
        if (form == Form::Json) {
          EXPECT_EQ(count_of(r.out, "\"name\": \"" + name + "\", \"event\": \"ok\""), 1u) << r.out;
        } else {
          EXPECT_EQ(count_of(r.out, "test " + name + " ... ok\n"), 1u) << r.out;
        }
      }
      for (int i = 0; i < 20; ++i) EXPECT_EQ(count_of(r.err, "forked child " + std::to_string(i) + "\n"), 1u) << r.err;
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("crashed"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("\"event\": \"failed\""), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
      if (form == Form::Json) expect_json_lines(r.out);
      if (form == Form::JunitFile) {
        e2e::expect_valid_junit_file(xml_file);
        EXPECT_EQ(read_file(xml_file).find("<failure"), std::string::npos);
      }
    }
  }
}

// Where the coverage data of the fixture's own code lands for this run.
bool coverage_data_written(const std::vector<std::string>& args) {
  const std::string prefix = e2e::temp_dir();
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_coverage_failing"),
                           .args = args,
                           .env = {{"GCOV_PREFIX", prefix}, {"SCENARIO_BOOTSTRAP", "1"}}});
  EXPECT_EQ(r.status, 101) << r.err;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix))
    if (entry.path().extension() == ".gcda") return true;
  return false;
}

TEST(ProcessEnd, AFailingRunEndsThroughTheOrdinaryExitUnlessWorkersAreLeftBehind) {
  EXPECT_TRUE(coverage_data_written({"--exact", "a_passes", "b_fails", "--test-threads", "1"}));
  EXPECT_TRUE(coverage_data_written({"--exact", "a_passes", "b_fails", "--test-threads", "4"}));
  // The hanging scenario's worker is left running: the process ends at once.
  EXPECT_FALSE(coverage_data_written({"--exact", "b_fails", "c_hangs", "--fail-fast", "--test-threads", "2",
                                      "-Z", "unstable-options"}));
}

}  // namespace
