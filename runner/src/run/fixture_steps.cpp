// A fixture's set-up, body and tear-down, each let end however it ends.

#include <cxxabi.h>

#include <exception>

#include "core/forced_unwind.hpp"
#include "core/scenario_context.hpp"
#include "core/thrown_failure.hpp"
#include "scenario/declare.hpp"

namespace scenario::detail {
namespace {

// Runs a step. Inside a scenario, what it throws becomes the scenario's
// noted failure at once (its report written as the runner would write it),
// so a later step's failure cannot take its place. Outside one, the first
// exception is kept to be thrown again when the steps are done.
SCENARIO_LETS_FORCED_UNWIND_THROUGH bool run_step(FixtureStep step, void* fixture, const ScenarioContextHandle& context,
                                                std::exception_ptr& first) {
  try {
    step(fixture);
    return true;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    if (context) {
      context->note_failure(failure_from_current_exception(context->position()));
    } else if (!first) {
      first = std::current_exception();
    }
    return false;
  }
}

}  // namespace

void run_fixture_steps(void* fixture, FixtureStep set_up, FixtureStep body, FixtureStep tear_down) {
  const ScenarioContextHandle context = current_scenario_context();
  std::exception_ptr first;
  const bool set = run_step(set_up, fixture, context, first) && !(context && context->has_failure());
  if (set) (void)run_step(body, fixture, context, first);
  (void)run_step(tear_down, fixture, context, first);
  if (first) std::rethrow_exception(first);
}

}  // namespace scenario::detail
