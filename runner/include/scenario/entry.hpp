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
};

// For a program's main(): reads the process arguments itself. Returns when
// the run (or help, or listing) succeeded; every failing path ends the
// process with status 101.
void runner_entry(std::span<const RegisteredScenario* const> registry, int argc, char** argv);

void runner_main(std::vector<std::string> arguments, std::vector<RegisteredScenario> scenarios,
                 std::optional<OutputOverride> override_ = std::nullopt, RunnerChoices choices = {});

}  // namespace scenario
