// The first non-fatal failure. Inside a scenario it is the scenario's, on
// whichever of its threads the check ran; outside any scenario (a program
// calling checks on its own) it stays with the calling thread.

#include <optional>
#include <string>

#include "core/scenario_context.hpp"
#include "scenario/check.hpp"

namespace scenario::detail {
namespace {
thread_local std::optional<std::string> t_deferred_failure;
}  // namespace

void note_deferred_failure(std::string message) {
  if (const ScenarioContextHandle context = current_scenario_context()) {
    context->note_failure(std::move(message));
    return;
  }
  if (!t_deferred_failure) t_deferred_failure = std::move(message);
}

bool failure_noted() {
  if (const ScenarioContextHandle context = current_scenario_context()) return context->has_failure();
  return t_deferred_failure.has_value();
}

std::optional<std::string> take_deferred_failure() { return std::exchange(t_deferred_failure, std::nullopt); }

}  // namespace scenario::detail
