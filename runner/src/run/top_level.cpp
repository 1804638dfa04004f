#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/command_line.hpp"
#include "core/capture.hpp"
#include "core/failure_report.hpp"
#include "core/fatal.hpp"
#include "core/fd_write.hpp"
#include "core/scenario_context.hpp"
#include "process/standard_descriptors.hpp"
#include "process/crash_report.hpp"
#include "run/execution.hpp"
#include "process/exit_guard.hpp"
#include "process/last_words.hpp"
#include "run/run_flow.hpp"
#include "run/unique_names.hpp"
#include "scenario/check.hpp"
#include "scenario/entry.hpp"
#include "text/utf8.hpp"

namespace scenario {
namespace {

// Ends the process with `status`, after flushing what was written to
// standard output. With no worker and no thread of a scenario left running
// it is the ordinary exit (static destructors, exit handlers, coverage
// data); threads left running do not get to run destructors under them, so
// then it ends at once.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  if (workers_left_behind() == 0 && threads_in_scenarios() == 0) std::exit(status);
  exit_now(status);
}

[[noreturn]] void exit_with_error(const std::string& line) {
  (void)write_to_fd(2, line + "\n");
  end_process(101);
}

// One text for every I/O error that ends the program: the help's, the
// listing's and the run's.
[[noreturn]] void exit_with_io_error(const IoError& error) {
  exit_with_error("error: io error when listing tests: " + error.describe());
}

// The static entry takes only entries with a scenario check or a benchmark.
bool has_static_entry(const RegisteredScenario& e) {
  switch (e.entry.kind) {
    case EntryKind::Test:
      return static_cast<bool>(e.entry.test);
    case EntryKind::Bench:
      return static_cast<bool>(e.entry.bench);
    case EntryKind::BenchAsTest:
      return false;
  }
  return false;
}

// The failure-report wrapper for failures that cannot unwind: the current
// scenario's captured output reaches standard output before the process ends.
std::terminate_handler g_previous_terminate = nullptr;

void terminate_with_captured_output() {
  // Both held until the process ends, so no other output follows or
  // interleaves with what this scenario printed. A lock this thread already
  // holds is given up on after a moment.
  (void)failure_report_lock().try_lock_for(std::chrono::seconds(1));
  // What this thread still prints (the previous handler may print) must not
  // wait for the lock it now holds for good.
  if (stdout_lock().try_lock_for(std::chrono::seconds(1))) own_stdout_until_exit();
  mark_last_words_written();
  if (const CaptureHandle capture = current_capture()) {
    set_current_capture(nullptr);
    const std::string bytes = capture->contents();
    if (!bytes.empty()) (void)write_to_fd(1, bytes);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_run_hooks() {
  g_previous_terminate = std::set_terminate(&terminate_with_captured_output);
}

void remove_failure_reporter() {
  if (g_previous_terminate) std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
}

void run_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
              std::optional<OutputOverride> override_) {
  if (const auto name = repeated_name(scenarios))
    fatal_error("two scenarios are registered with the name `" + std::string(*name) +
                "`; each scenario needs a name of its own");
  ParseOutcome outcome = parse_command_line(arguments);
  if (const auto* help = std::get_if<HelpShown>(&outcome)) {
    if (help->write_error) exit_with_io_error(*help->write_error);
    return;
  }
  if (const auto* error = std::get_if<ParseError>(&outcome)) exit_with_error("error: " + error->message);
  RunOptions options = std::get<RunOptions>(std::move(outcome));
  if (override_) {
    options.show_output = override_->show_output;
    options.panic_abort = override_->panic_abort;
  }
  if (options.list) {
    if (auto e = list_entries(options, scenarios)) exit_with_io_error(*e);
    return;
  }
  // Output that is not captured still goes through the router, so that it
  // stays in order with the report's own writes.
  install_capture_router();
  install_c_stream_router();
  if (!options.no_capture) install_run_hooks();
  set_last_words_json(options.format == OutputFormat::Json);
  IoResult<bool> result = false;
  {
    const ExitGuard exit_guard;
    const CrashReports crash_reports;
    result = execute_run(options, std::move(scenarios));
    if (!result.ok() || !result.value()) note_failed_run();
  }
  remove_failure_reporter();
  restore_c_streams();
  if (!result.ok()) exit_with_io_error(result.error());
  if (!result.value()) end_process(101);
}

}  // namespace

void runner_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
                 std::optional<OutputOverride> override_) {
  // Before anything is opened or written.
  occupy_closed_standard_descriptors();
  install_sigpipe_handler();
  try {
    run_main(std::move(arguments), std::move(scenarios), override_);
  } catch (const FatalError&) {
    end_process(101);  // its failure report is on standard error already
  } catch (const std::exception& e) {
    write_failure_report(e.what(), SCENARIO_HERE);
    end_process(101);
  }
}

void runner_entry(std::span<const RegisteredScenario* const> registry, int argc, char** argv) {
  occupy_closed_standard_descriptors();
  std::vector<std::string> arguments;
  try {
    for (int i = 0; i < argc; ++i) {
      std::string arg = argv[i];
      if (!is_valid_utf8(arg)) fatal_error("argument " + std::to_string(i) + " is not valid Unicode");
      arguments.push_back(std::move(arg));
    }
  } catch (const FatalError&) {
    end_process(101);
  }
  std::vector<RegisteredScenario> scenarios;
  scenarios.reserve(registry.size());
  try {
    for (const RegisteredScenario* entry : registry) {
      if (!has_static_entry(*entry))
        fatal_error("non-static scenario passed to runner_entry: " + std::string(entry->desc.name));
      scenarios.push_back(*entry);
    }
  } catch (const FatalError&) {
    end_process(101);
  }
  runner_main(std::move(arguments), std::move(scenarios));
}

}  // namespace scenario
