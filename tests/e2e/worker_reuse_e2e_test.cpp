// Reused workers (SCENARIO_REUSE_THREADS=1) keep every guarantee of a
// fresh thread per scenario: each case of one table runs in both modes and
// must give the same report, exit or death; only what a reused thread is
// documented to keep (its thread_local objects and its signal mask) reads
// differently, and shows that the threads really are reused.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using Env = std::map<std::string, std::string>;

enum class Mode { FreshThreads, ReusedThreads };

const char* mode_name(Mode mode) { return mode == Mode::FreshThreads ? "fresh threads" : "reused threads"; }

const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

struct ModeCase {
  std::string label;
  std::string fixture;
  std::vector<std::string> args;
  Env env;
  std::vector<e2e::SignalStep> signals;
  int status = -1;  // when the process must exit
  int death = 0;    // when it must die by a signal
  // Standard output after masking times and thread ids, whole (`exact`) or
  // as texts it holds, in any order (the order of a parallel run's results). "{kept}" stands for what the second
  // of two scenarios on one thread sees of the first: "0, SIGUSR2 blocked:
  // no" on fresh threads, "1, SIGUSR2 blocked: yes" on a reused one.
  bool exact = false;
  std::vector<std::string> out;
  // Patterns standard output must hold somewhere (for figures that vary).
  std::vector<std::string> patterns;
  // Texts standard output must not hold.
  std::vector<std::string> absent;
  // Run with e2e::made_locale()'s environment; skipped where there is none.
  bool made_locale = false;
  // The failure reports of these scenarios name one thread id when the
  // thread is reused, two otherwise.
  std::vector<std::string> same_thread;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

std::string with_kept(std::string text, Mode mode) {
  const std::string kept = mode == Mode::ReusedThreads ? "1, SIGUSR2 blocked: yes" : "0, SIGUSR2 blocked: no";
  for (auto at = text.find("{kept}"); at != std::string::npos; at = text.find("{kept}", at + kept.size()))
    text.replace(at, 6, kept);
  return text;
}

// A sanitizer's own handler would report the crash instead of the runner.
Env signals_left_to_the_run() {
  const std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  Env env;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* inherited = std::getenv(name);
    env[name] = inherited && *inherited ? std::string(inherited) + ":" + off : off;
  }
  return env;
}

// Every worker thread refused: the scenarios run on the calling thread.
Env on_the_calling_thread(Env env) {
  env["LD_PRELOAD"] = EAGAIN_SHIM;
  return env;
}

std::string thread_id_of(const std::string& out, const std::string& scenario) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("thread '" + scenario + "' \\(([0-9]+)\\) panicked"))) return "";
  return m[1];
}

e2e::RunResult run_in(Mode mode, const ModeCase& c) {
  Env env = c.env;
  if (mode == Mode::ReusedThreads) env["SCENARIO_REUSE_THREADS"] = "1";
  if (c.made_locale) env.insert(e2e::made_locale().env.begin(), e2e::made_locale().env.end());
  return e2e::run({.program = e2e::fixture_program(c.fixture), .args = c.args, .env = env, .signals = c.signals});
}

const std::string kSequentialReport =
    "\nrunning 8 tests\n"
    "test fails_first ... FAILED\n"
    "test fails_second ... FAILED\n"
    "test helper_fails ... FAILED\n"
    "test keeps_1_marks_its_thread ... ok\n"
    "test keeps_2_reads_the_marks ... ok\n"
    "test leaves_1_a_printer_behind ... ok\n"
    "test leaves_2_runs_next ... ok\n"
    "test prints_from_its_threads ... ok\n"
    "\nsuccesses:\n\n"
    "---- keeps_2_reads_the_marks stdout ----\n"
    "thread_local {kept}\n"
    "\n---- leaves_2_runs_next stdout ----\n"
    "printed after the late line\n"
    "\n---- prints_from_its_threads stdout ----\n"
    "own line\nstd::thread line\nnested printf line\npthread line\n"
    "\n\nsuccesses:\n"
    "    keeps_1_marks_its_thread\n    keeps_2_reads_the_marks\n    leaves_1_a_printer_behind\n"
    "    leaves_2_runs_next\n    prints_from_its_threads\n"
    "\nfailures:\n\n"
    "---- fails_first stdout ----\n"
    "system name fails_first\n"
    "\nthread 'fails_first' ({tid}) panicked at tests/fixtures/fixture_worker_reuse.cpp:43:3:\n"
    "the first failure\n" +
    kBacktraceNote +
    "\n---- fails_second stdout ----\n"
    "system name fails_second\n"
    "\nthread 'fails_second' ({tid}) panicked at tests/fixtures/fixture_worker_reuse.cpp:48:3:\n"
    "the second failure\n"
    "\n---- helper_fails stdout ----\n"
    "\nthread '<unnamed>' ({tid}) panicked at tests/fixtures/fixture_worker_reuse.cpp:52:20:\n"
    "the helper's failure\n"
    "note: a thread the test started panicked\n"
    "\nfailures:\n    fails_first\n    fails_second\n    helper_fails\n"
    "\ntest result: FAILED. 5 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";

std::string stopped_block(const std::string& name, const std::string& printed) {
  return "---- " + name + " stdout ----\n" + printed + "note: the run was stopped by SIGTERM while this scenario was running\n";
}

const Env kUnstable{{"SCENARIO_BOOTSTRAP", "1"}};

std::vector<ModeCase> mode_cases() {
  const std::vector<std::string> fail_fast_report = {
      "\nrunning 3 tests\ntest a_fails_at_once ... FAILED\n\nfailures:\n\n---- a_fails_at_once stdout ----\n",
      "\nfailures:\n    a_fails_at_once\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"};
  const std::vector<std::string> parallel_skips = {"--skip", "keeps", "--skip", "leaves"};
  std::vector<std::string> parallel = {"--test-threads", "3", "--show-output"};
  parallel.insert(parallel.end(), parallel_skips.begin(), parallel_skips.end());
  std::vector<ModeCase> cases = {
      {.label = "names_capture_helpers_and_what_a_thread_keeps_on_one_worker",
       .fixture = "fixture_worker_reuse",
       .args = {"--test-threads", "1", "--show-output"},
       .status = 101,
       .exact = true,
       .out = {kSequentialReport},
       .same_thread = {"fails_first", "fails_second"}},
      {.label = "names_and_capture_on_three_workers",
       .fixture = "fixture_worker_reuse",
       .args = parallel,
       .status = 101,
       .out = {"running 4 tests\n",
               "---- prints_from_its_threads stdout ----\nown line\nstd::thread line\nnested printf line\npthread "
               "line\n",
               "---- fails_first stdout ----\nsystem name fails_first\n\nthread 'fails_first' ({tid}) panicked at",
               "---- fails_second stdout ----\nsystem name fails_second\n\nthread 'fails_second' ({tid}) panicked at",
               "test result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 4 filtered out;"}},
      {.label = "refused_threads_run_the_scenario_on_the_main_thread",
       .fixture = "fixture_worker_reuse",
       .args = {"--test-threads", "2", "--exact", "fails_first", "fails_second"},
       .env = {{"LD_PRELOAD", EAGAIN_SHIM}},
       .status = 101,
       .out = {"---- fails_first stdout ----\nsystem name ", "thread 'main' ({tid}) panicked at",
               "---- fails_second stdout ----\nsystem name ", "thread 'main' ({tid}) panicked at"}},
      {.label = "a_crash_names_the_scenario_after_one_that_passed",
       .fixture = "fixture_process_faults",
       .args = {"--test-threads", "1", "--exact", "a_passes", "aborts"},
       .env = signals_left_to_the_run(),
       .death = SIGABRT,
       .out = {"\nrunning 2 tests\ntest a_passes ... ok\ntest aborts ... printed before abort\n"
               "error: scenario aborts crashed with signal SIGABRT\n"}},
      {.label = "a_crash_in_a_parallel_run_names_its_scenario",
       .fixture = "fixture_process_faults",
       .args = {"--test-threads", "2", "--exact", "a_passes", "b_fails", "aborts"},
       .env = signals_left_to_the_run(),
       .death = SIGABRT,
       .out = {"printed before abort\nerror: scenario aborts crashed with signal SIGABRT\n"}},
      {.label = "sigterm_reports_the_scenario_still_running_after_one_that_passed",
       .fixture = "fixture_process_faults",
       .args = {"--test-threads", "1", "--exact", "a_passes", "hangs_c"},
       .signals = {{.signal = SIGTERM, .after_ready_lines = 1}},
       .death = SIGTERM,
       .exact = true,
       .out = {"\nrunning 2 tests\ntest a_passes ... ok\ntest hangs_c ... FAILED\n\nfailures:\n\n" +
               stopped_block("hangs_c", "c is waiting\n") +
               "\nfailures:\n    hangs_c\n"
               "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 30 filtered out; finished in "
               "{time}\n\n"}},
      {.label = "sigterm_reports_every_scenario_still_running",
       .fixture = "fixture_process_faults",
       .args = {"--test-threads", "2", "--exact", "hangs_c", "hangs_d"},
       .signals = {{.signal = SIGTERM, .after_ready_lines = 2}},
       .death = SIGTERM,
       .out = {"---- hangs_c stdout ----\nc is waiting\nnote: the run was stopped by SIGTERM",
               "---- hangs_d stdout ----\nd is waiting\nnote: the run was stopped by SIGTERM",
               "test result: FAILED. 0 passed; 2 failed;"}},
      {.label = "fail_fast_on_one_worker",
       .fixture = "fixture_run_fail_fast",
       .args = {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"},
       .env = kUnstable,
       .status = 101,
       .out = fail_fast_report,
       .absent = {"b_stays_busy", "c_passes"}},
      // The busy scenario is left behind, still sleeping, when the run ends.
      {.label = "fail_fast_on_two_workers",
       .fixture = "fixture_run_fail_fast",
       .args = {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2"},
       .env = kUnstable,
       .status = 101,
       .out = fail_fast_report,
       .absent = {"b_stays_busy", "c_passes"}},
      // A cancel request a scenario leaves pending must not end its thread
      // inside the report writes that follow (in reuse mode, the thread's
      // own): the result is written whole and the run goes on.
      {.label = "a_cancel_left_pending_on_one_worker",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "--exact", "leaves_a_cancel_pending", "runs_after_it"},
       .status = 101,
       .out = {"\nrunning 2 tests\ntest leaves_a_cancel_pending ... FAILED\ntest runs_after_it ... ok\n",
               "---- leaves_a_cancel_pending stdout ----\na cancel is pending\n",
               "test result: FAILED. 1 passed; 1 failed;"}},
      {.label = "a_cancel_left_pending_in_the_json_form",
       .fixture = "fixture_reused_thread_state",
       .args = {"-Z", "unstable-options", "--format", "json", "--test-threads", "2", "--exact",
                "leaves_a_cancel_pending", "runs_after_it"},
       .env = kUnstable,
       .status = 101,
       .out = {"{ \"type\": \"test\", \"name\": \"leaves_a_cancel_pending\", \"event\": \"failed\", "
               "\"stdout\": \"a cancel is pending\\n",
               "{ \"type\": \"test\", \"name\": \"runs_after_it\", \"event\": \"ok\" }\n",
               "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1,"}},
      // On one worker the fault runs on the thread whose mask the first
      // scenario filled, in reuse mode: it is still reported.
      {.label = "a_crash_after_a_scenario_blocked_every_signal",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "--exact", "t_1_blocks_every_signal", "t_2_writes_to_a_page_it_may_not_write"},
       .env = signals_left_to_the_run(),
       .death = SIGSEGV,
       .out = {"\nrunning 2 tests\ntest t_1_blocks_every_signal ... ok\n"
               "test t_2_writes_to_a_page_it_may_not_write ... printed before the fault\n"
               "error: scenario t_2_writes_to_a_page_it_may_not_write crashed with signal SIGSEGV\n"}},
      {.label = "a_stack_overflow_after_a_scenario_turned_off_its_signal_stack",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "--exact", "u_1_turns_off_its_signal_stack", "u_2_overflows_its_stack"},
       .env = signals_left_to_the_run(),
       .death = SIGSEGV,
       .out = {"\nrunning 2 tests\ntest u_1_turns_off_its_signal_stack ... ok\n"
               "test u_2_overflows_its_stack ... printed before the overflow\n"
               "error: scenario u_2_overflows_its_stack crashed with signal SIGSEGV\n"}},
      // The runner's own allocation on a scenario's new thread (its signal
      // stack) fails: the thread still runs and ends, and nothing ends the run.
      {.label = "a_thread_started_when_memory_has_run_out",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "2", "--show-output", "mem_thread_starts"},
       .status = 0,
       .out = {"---- mem_thread_starts_when_memory_has_run_out stdout ----\nthe thread ran and ended\n",
               "test result: ok. 1 passed; 0 failed;"}},
      // Each runs under its own (shortened) name, also after a scenario on
      // the same thread renamed it, and also when the name it had stays.
      {.label = "a_thread_renamed_by_its_scenario_and_names_alike_in_15_bytes",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "--show-output", "v_same_prefix__"},
       .status = 0,
       .out = {"---- v_same_prefix__2_reads_its_name stdout ----\nsystem name v_same_prefix__\n",
               "---- v_same_prefix__3_reads_its_name_too stdout ----\nsystem name v_same_prefix__\n",
               "test result: ok. 3 passed; 0 failed;"}},
      // A scenario that sets a locale whose decimal point is ',' for the
      // process and for its thread (a reused worker writes the next report
      // lines itself) changes its own numbers, never the runner's.
      {.label = "a_comma_locale_left_for_the_report_lines",
       .fixture = "fixture_reused_thread_state",
       .args = {"-Z", "unstable-options", "--report-time", "--test-threads", "1", "--exact",
                "w_1_sets_a_comma_locale", "w_2_fails_after_it"},
       .env = kUnstable,
       .status = 101,
       .out = {"\nrunning 2 tests\ntest w_1_sets_a_comma_locale ... ok <{time}>\n"
               "test w_2_fails_after_it ... FAILED <{time}>\n\nfailures:\n\n"
               "---- w_2_fails_after_it stdout ----\nits own number: 2,5\n\n",
               "assertion `left == right` failed\n  left: 0.5\n right: 1.5\n" + kBacktraceNote +
                   "\n\nfailures:\n    w_2_fails_after_it\n\n"
                   "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 19 filtered out; "
                   "finished in {time}\n\n"},
       .made_locale = true},
      {.label = "a_comma_locale_left_for_the_terse_summary_on_two_workers",
       .fixture = "fixture_reused_thread_state",
       .args = {"-q", "--test-threads", "2", "--exact", "w_1_sets_a_comma_locale", "w_2_fails_after_it"},
       .status = 101,
       .out = {"test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; "},
       .patterns = {" filtered out; finished in \\{time\\}\n"},
       .made_locale = true},
      {.label = "a_comma_locale_left_for_the_json_times",
       .fixture = "fixture_reused_thread_state",
       .args = {"-Z", "unstable-options", "--format", "json", "--report-time", "--test-threads", "1", "--exact",
                "w_1_sets_a_comma_locale", "w_2_fails_after_it"},
       .env = kUnstable,
       .status = 101,
       .out = {"\"stdout\": \"its own number: 2,5\\n"},
       .patterns = {R"re("name": "w_1_sets_a_comma_locale", "event": "ok", "exec_time": [0-9.e-]+ \}\n)re",
                    R"re("filtered_out": [0-9]+, "exec_time": [0-9.e-]+ \}\n$)re"},
       .made_locale = true},
      // The backtrace setting is read as the run starts: a scenario that
      // turns it over before the first failure changes no report.
      {.label = "the_backtrace_setting_set_by_a_scenario",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "x_"},
       .status = 101,
       .out = {"fails after the setting was turned over\n" + kBacktraceNote},
       .absent = {"stack backtrace:"}},
      {.label = "the_backtrace_setting_removed_by_a_scenario",
       .fixture = "fixture_reused_thread_state",
       .args = {"--test-threads", "1", "x_"},
       .env = {{"SCENARIO_BACKTRACE", "1"}},
       .status = 101,
       .out = {"fails after the setting was turned over\nstack backtrace:\n"},
       .absent = {kBacktraceNote}},
      // A benchmark that sets it before it is measured: its figures keep
      // '.' before the decimals and ',' between thousands.
      {.label = "a_comma_locale_set_by_a_benchmark_for_its_figures",
       .fixture = "fixture_reused_thread_state",
       .args = {"--bench", "w_3_measures_in_it"},
       .status = 0,
       .out = {"test result: ok. 0 passed; 0 failed; 0 ignored; 1 measured; "},
       .patterns = {R"re(\ntest w_3_measures_in_it \.\.\. bench: +([0-9]{1,3},)*[0-9]{1,3}\.[0-9]{2} ns/iter )re"
                    R"re(\(\+/- ([0-9]{1,3},)*[0-9]{1,3}\.[0-9]{2}\)\n)re",
                    "finished in \\{time\\}\n"},
       .made_locale = true},
  };
  // No thread to be had: the scenarios run on the calling thread, which
  // gets the same repair before each as a reused worker.
  for (const std::string label :
       {"a_cancel_left_pending_on_one_worker", "a_crash_after_a_scenario_blocked_every_signal",
        "a_stack_overflow_after_a_scenario_turned_off_its_signal_stack"}) {
    ModeCase c = *std::find_if(cases.begin(), cases.end(), [&](const ModeCase& m) { return m.label == label; });
    c.label += "_on_the_calling_thread";
    c.env = on_the_calling_thread(c.env);
    cases.push_back(std::move(c));
  }
  return cases;
}

class BothModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(BothModes, GiveTheSameReport) {
  const ModeCase& c = GetParam();
  if (c.made_locale && !e2e::made_locale().missing.empty()) GTEST_SKIP() << e2e::made_locale().missing;
  for (const Mode mode : {Mode::FreshThreads, Mode::ReusedThreads}) {
    SCOPED_TRACE(mode_name(mode));
    const e2e::RunResult r = run_in(mode, c);
    EXPECT_EQ(r.err, "");
    if (c.death != 0) {
      EXPECT_EQ(r.signal, c.death);
    } else {
      EXPECT_EQ(r.status, c.status);
    }
    const std::string out = e2e::mask_times(e2e::mask_thread_ids(r.out));
    if (c.exact) {
      EXPECT_EQ(out, with_kept(c.out.front(), mode));
    } else {
      for (const std::string& text : c.out)
        EXPECT_NE(out.find(with_kept(text, mode)), std::string::npos) << "missing: " << text << "\nin:\n" << out;
    }
    for (const std::string& pattern : c.patterns)
      EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << "missing: " << pattern << "\nin:\n" << out;
    for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\nin:\n" << out;
    if (c.same_thread.size() == 2) {
      const std::string first = thread_id_of(r.out, c.same_thread[0]);
      const std::string second = thread_id_of(r.out, c.same_thread[1]);
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(first == second, mode == Mode::ReusedThreads) << first << " and " << second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BothModes, ::testing::ValuesIn(mode_cases()),
                         [](const auto& info) { return info.param.label; });

// A seeded shuffle deals the scenarios in the same order in both modes, on
// one worker and on several.
TEST(ReusedWorkers, ShuffleTheSameOrderAsFreshThreads) {
  for (const std::string threads : {"1", "4"}) {
    std::map<Mode, std::vector<std::string>> orders;
    for (const Mode mode : {Mode::FreshThreads, Mode::ReusedThreads}) {
      Env env{{"SCENARIO_BOOTSTRAP", "1"}, {"LOAD_SCENARIOS", "300"}};
      if (mode == Mode::ReusedThreads) env["SCENARIO_REUSE_THREADS"] = "1";
      const auto r = e2e::run({.program = e2e::fixture_program("fixture_load_main"),
                               .args = {"-Z", "unstable-options", "--format", "json", "--shuffle-seed", "7",
                                        "--test-threads", threads},
                               .env = env});
      EXPECT_EQ(r.status, 101) << mode_name(mode);
      // The order the scenarios started in: their "started" events.
      const std::regex started(R"re(\{ "type": "test", "event": "started", "name": "([^"]+)" \})re");
      for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), started); it != std::sregex_iterator(); ++it)
        orders[mode].push_back((*it)[1]);
      EXPECT_EQ(orders[mode].size(), 300u) << mode_name(mode);
    }
    EXPECT_EQ(orders[Mode::FreshThreads], orders[Mode::ReusedThreads]) << threads << " workers";
    std::vector<std::string> sorted = orders[Mode::FreshThreads];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(sorted, orders[Mode::FreshThreads]) << "not shuffled";
  }
}

// A program's own choice through RunnerChoices wins over the setting; with
// no choice the setting decides.
TEST(ReusedWorkers, AProgramsChoiceWinsOverTheSetting) {
  struct Case {
    std::optional<std::string> choice;
    std::optional<std::string> setting;
    bool reused;
  };
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, false}, {std::nullopt, "1", true},
                                   {std::nullopt, "0", false},          {"on", std::nullopt, true},
                                   {"on", "0", true},                   {"off", "1", false}};
  for (const Case& c : cases) {
    Env env;
    if (c.choice) env["FIXTURE_REUSE_CHOICE"] = *c.choice;
    if (c.setting) env["SCENARIO_REUSE_THREADS"] = *c.setting;
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_reuse_choice_main"),
                             .args = {"--test-threads", "1", "--show-output"},
                             .env = env});
    const std::string shown = c.choice.value_or("no choice") + ", setting " + c.setting.value_or("unset");
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_NE(r.out.find("scenarios before this one on its thread: " + std::string(c.reused ? "1" : "0") + "\n"),
              std::string::npos)
        << shown << "\n" << r.out;
  }
}

}  // namespace

// A scenario that ends its own thread (pthread_exit, a cancel) is reported
// with what it printed, and the scenarios after it still run: in reuse mode
// another thread takes the ended one's place. The same report in both
// modes, on one worker and on two.
TEST(ReusedWorkers, AScenarioThatEndsItsThreadIsReportedAndTheRunGoesOn) {
  const std::vector<std::string> scenarios = {"--exact", "a_passes", "cancels_its_own_thread",
                                              "ends_its_thread_with_pthread_exit", "b_fails"};
  for (const std::string threads : {"1", "2"}) {
    std::vector<std::string> args = {"--test-threads", threads};
    args.insert(args.end(), scenarios.begin(), scenarios.end());
    std::string reports[2];
    for (const Mode mode : {Mode::FreshThreads, Mode::ReusedThreads}) {
      SCOPED_TRACE(std::string(mode_name(mode)) + ", " + threads + " workers");
      const e2e::RunResult r = run_in(mode, {.fixture = "fixture_process_faults", .args = args});
      EXPECT_EQ(r.status, 101);
      EXPECT_EQ(r.err, "");
      const std::string out = e2e::mask_times(e2e::mask_thread_ids(r.out));
      for (const std::string text :
           {"---- cancels_its_own_thread stdout ----\nprinted before the cancel\n"
            "note: the scenario's thread was ended by pthread_exit\n",
            "---- ends_its_thread_with_pthread_exit stdout ----\nprinted before pthread_exit\n"
            "note: the scenario's thread was ended by pthread_exit\n",
            "test a_passes ... ok\n", "test b_fails ... FAILED\n",
            "test result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 28 filtered out;"})
        EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << out;
      reports[mode == Mode::ReusedThreads] = out;
    }
    // One worker runs them in order: the two reports are the same bytes.
    if (threads == "1") {
      EXPECT_EQ(reports[0], reports[1]);
    }
  }
}

// Memory that runs out for the report's own work (a scenario used up its
// thread's, which a reused worker then reports on, or left the main thread
// short while the workers report) never kills the process: the report is
// whole, or the run ends with 101 and the error on standard error. On a
// fresh thread, which reports nothing, the first is whole.
TEST(ReusedWorkers, MemoryThatRunsOutForTheReportEndsTheRunWithTheError) {
  struct Case {
    std::vector<std::string> scenarios;
    std::string whole;  // what a whole report ends with
    int whole_status;
  };
  const std::vector<Case> cases = {
      {{"mem_own_1_uses_up_the_memory_of_its_thread", "mem_own_2_passes"}, "test result: ok. 2 passed; 0 failed;", 0},
      {{"mem_main_1_leaves_the_main_thread_short_and_ends_its_thread", "mem_main_2_passes", "mem_main_3_passes",
        "mem_main_4_passes"},
       "test result: FAILED. 3 passed; 1 failed;",
       101},
  };
  Env env;
#if defined(PROGRAMS_SANITIZE_THREAD)
  // The run ends in its middle, past a worker that ended and was not yet
  // joined, which the sanitizer reports as a leak at the process's end.
  const char* inherited = std::getenv("TSAN_OPTIONS");
  env["TSAN_OPTIONS"] =
      std::string(inherited && *inherited ? inherited + std::string(":") : "") + "report_thread_leaks=0";
#endif
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--test-threads", "3", "--exact"};
    args.insert(args.end(), c.scenarios.begin(), c.scenarios.end());
    for (const Mode mode : {Mode::FreshThreads, Mode::ReusedThreads}) {
      SCOPED_TRACE(c.scenarios.front() + ", " + mode_name(mode));
      const e2e::RunResult r = run_in(mode, {.fixture = "fixture_reused_thread_state", .args = args, .env = env});
      EXPECT_EQ(r.signal, 0);
      const std::string err = e2e::mask_thread_ids(r.err);
      if (err.empty()) {
        EXPECT_EQ(r.status, c.whole_status);
        EXPECT_NE(r.out.find(c.whole), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.status, 101);
        EXPECT_TRUE(err.starts_with("\nthread 'main' ({tid}) panicked at runner/src/") &&
                    err.ends_with(":\nstd::bad_alloc\n" + kBacktraceNote))
            << err;
      }
      if (mode == Mode::FreshThreads && c.whole_status == 0) {
        EXPECT_EQ(err, "");
      }
    }
  }
}
