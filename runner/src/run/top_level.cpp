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
#include "run/execution.hpp"
#include "process/exit_guard.hpp"
#include "process/process_guard.hpp"
#include "process/report_temporary.hpp"
#include "run/run_flow.hpp"
#include "run/unique_names.hpp"
#include "scenario/check.hpp"
#include "scenario/entry.hpp"
#include "text/utf8.hpp"

namespace scenario {
namespace {

// What was written to standard output leaves before the process ends or
// the caller goes on.
void flush_before_end() {
  remove_report_temporary();
  std::cout.flush();
  std::fflush(nullptr);
}

// Ends the process with `status`. With no worker and no thread of a
// scenario left running it is the ordinary exit (static destructors, exit
// handlers, coverage data); threads left running do not get to run
// destructors under them, so then it ends at once.
[[noreturn]] void end_process(int status) {
  flush_before_end();
  if (workers_left_behind() == 0 && threads_in_scenarios() == 0) std::exit(status);
  exit_now(status);
}

[[noreturn]] void exit_with_error(const std::string& line) {
  (void)write_to_fd(error_line_fd(), line + "\n");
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
      return e.entry.test || e.entry.test_with_context;
    case EntryKind::Bench:
      return static_cast<bool>(e.entry.bench);
    case EntryKind::BenchAsTest:
      return false;
  }
  return false;
}

// A failed run's end: the process ends, unless the caller asked to go on
// and no thread of a scenario is left to run under it.
int end_failed_run(const RunnerChoices& choices) {
  if (!choices.return_when_failed || workers_left_behind() != 0 || threads_in_scenarios() != 0) end_process(101);
  flush_before_end();
  return 101;
}

int run_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
             std::optional<OutputOverride> override_, const RunnerChoices& choices) {
  if (const auto name = repeated_name(scenarios))
    fatal_error("two scenarios are registered with the name `" + std::string(*name) +
                "`; each scenario needs a name of its own");
  ParseOutcome outcome = parse_command_line(arguments);
  if (const auto* help = std::get_if<HelpShown>(&outcome)) {
    if (help->write_error) exit_with_io_error(*help->write_error);
    return 0;
  }
  if (const auto* error = std::get_if<ParseError>(&outcome)) exit_with_error("error: " + error->message);
  RunOptions options = std::get<RunOptions>(std::move(outcome));
  // Bazel's --test_filter, as if its names stood on the command line too.
  for (std::string& filter : read_test_only_filters(process_environment()))
    options.filters.push_back(std::move(filter));
  if (override_) {
    options.show_output = override_->show_output;
    options.panic_abort = override_->panic_abort;
  }
  options.reuse_threads = choices.reuse_threads;
  if (options.list) {
    if (auto e = list_entries(options, scenarios)) exit_with_io_error(*e);
    return 0;
  }
  // Output that is not captured still goes through the router, so that it
  // stays in order with the report's own writes.
  install_capture_router();
  install_c_stream_router();
  IoResult<bool> result = false;
  {
    const bool machine_form = options.format == OutputFormat::Json || options.format == OutputFormat::Junit;
    ProcessGuard guard({.json = options.format == OutputFormat::Json,
                        .captured = !options.no_capture,
                        .stdout_pipe = machine_form || (console_forms_use_stdout_pipe() && !options.no_capture)});
    RunTuning tuning;
    if (!choices.console_report)
      tuning.make_form = [](const RunOptions&, std::size_t, std::size_t) { return make_silent_report(); };
    result = execute_run(options, std::move(scenarios), tuning);
    if (!result.ok() || !result.value()) guard.note_failed_run();
  }
  restore_c_streams();
  if (!result.ok()) exit_with_io_error(result.error());
  // A thread that failed after the report ended still fails the run.
  for (const LateFailure& failure : take_late_failures())
    (void)write_to_fd(error_line_fd(), "error: " + late_failure_text(failure) + "\n");
  if (any_late_failure() || !result.value()) return end_failed_run(choices);
  return 0;
}

}  // namespace

int runner_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
                std::optional<OutputOverride> override_, RunnerChoices choices) {
  // Before anything is opened or written.
  occupy_closed_standard_descriptors();
  keep_report_descriptors();
  install_sigpipe_handler();
  read_backtrace_setting();
  try {
    return run_main(std::move(arguments), std::move(scenarios), override_, choices);
  } catch (const FatalError&) {
    end_process(101);  // its failure report is on standard error already
  } catch (const std::exception& e) {
    write_failure_report(e.what(), SCENARIO_HERE);
    end_process(101);
  }
}

int runner_entry(std::span<const RegisteredScenario* const> registry, int argc, char** argv, RunnerChoices choices) {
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
  return runner_main(std::move(arguments), std::move(scenarios), std::nullopt, choices);
}

}  // namespace scenario
