#pragma once
// Whether scenario code can have run since a given moment, on any thread
// the runner knows of: what lets a report write skip the identity check of
// a descriptor that passed one a moment ago. A process-wide count moves at
// every start and end of a scenario and of every thread that holds a
// scenario's context; a stamp of it taken before a check that passed stands
// for as long as the count has not moved and nothing counted runs.

#include <cstdint>

namespace scenario {

using ActivityStamp = std::uint64_t;
// Stands for no check that passed: never quiet since.
inline constexpr ActivityStamp kNoActivityStamp = UINT64_MAX;

// Moves the count: after a stretch of scenario code is counted as begun,
// and before it is counted as ended, so that whoever sees the end counted
// sees the count moved.
void note_scenario_activity() noexcept;

// A stretch of scenario code on the calling thread that is no worker's
// scenario on its own context (a benchmark measured on the main thread),
// or a running scenario's registration: counted while it lives.
class ScenarioCodeRuns {
 public:
  ScenarioCodeRuns() noexcept;
  ~ScenarioCodeRuns();
  ScenarioCodeRuns(const ScenarioCodeRuns&) = delete;
  ScenarioCodeRuns& operator=(const ScenarioCodeRuns&) = delete;
};

// The count now: taken before the check whose success it is to stand for.
ActivityStamp scenario_activity_stamp() noexcept;

// Whether no scenario code can have run since `stamp` was taken: no
// counted stretch runs now, no thread holds a scenario's context, and the
// count has not moved.
bool quiet_since(ActivityStamp stamp) noexcept;

}  // namespace scenario
