/*
 * Backs the quiet check with two process-wide atomics: a count that only grows, and the number of
 * stretches alive now. A stretch raises the number before it moves the count and lowers it after
 * moving it again, so quiet_since has to read the number first.
 */
#include "core/scenario_activity.hpp"

#include <atomic>

#include "core/scenario_context.hpp"

namespace scenario {
namespace {

std::atomic<ActivityStamp> g_activity{0};
std::atomic<std::size_t> g_stretches{0};

}  // namespace

void note_scenario_activity() noexcept { g_activity.fetch_add(1); }

ScenarioCodeRuns::ScenarioCodeRuns() noexcept {
  g_stretches.fetch_add(1);
  note_scenario_activity();
}

ScenarioCodeRuns::~ScenarioCodeRuns() {
  note_scenario_activity();
  g_stretches.fetch_sub(1);
}

ActivityStamp scenario_activity_stamp() noexcept { return g_activity.load(std::memory_order_acquire); }

bool quiet_since(ActivityStamp stamp) noexcept {
  if (stamp == kNoActivityStamp) return false;
  // The counts first: an end seen in them brings the move it made before.
  if (g_stretches.load(std::memory_order_acquire) != 0 || threads_in_scenarios() != 0) return false;
  return g_activity.load(std::memory_order_acquire) == stamp;
}

}  // namespace scenario
