#pragma once
// The runner's top level: parses the command line, then lists or runs the
// registered scenarios and ends the process with the run's status.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scenario/descriptor.hpp"

namespace scenario {

// Values an embedding caller may impose over the command line's.
struct OutputOverride {
  bool show_output = false;
  bool panic_abort = false;
};

// Choices an embedding caller makes that no command-line option offers.
struct RunnerChoices {
  // Workers run one scenario after another instead of a fresh thread per
  // scenario; absent: the SCENARIO_REUSE_THREADS setting decides.
  std::optional<bool> reuse_threads;
  // The run's report on standard output; off, the report forms write
  // nothing there (an XML_OUTPUT_FILE document is still written): for a
  // program whose own code reports the run.
  bool console_report = true;
  // A failed run returns 101 from runner_main instead of ending the
  // process, so that the caller can go on (GoogleTest's RUN_ALL_TESTS()).
  // A thread of a scenario still running makes it end the process anyway.
  bool return_when_failed = false;
};

// For a program's main(): reads the process arguments itself. Returns 0
// when the run (or help, or listing) succeeded; every failing path ends the
// process with status 101, except a failed run that
// `choices.return_when_failed` lets return 101.
int runner_entry(std::span<const RegisteredScenario* const> registry, int argc, char** argv,
                 RunnerChoices choices = {});

// Returns 0 when the run (or help, or listing) succeeded, and 101 for a
// failed run that `choices.return_when_failed` lets return.
int runner_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
                std::optional<OutputOverride> override_ = std::nullopt, RunnerChoices choices = {});

}  // namespace scenario
