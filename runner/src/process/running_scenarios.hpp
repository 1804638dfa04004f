#pragma once
// The scenarios whose code runs at this moment, process-wide: what an exit
// or a crash in the middle of a run names. A worker registers its scenario
// for as long as the scenario's body runs; the entries of scenarios a run
// leaves behind stay until those scenarios end.

#include <string>
#include <string_view>
#include <vector>

#include "core/capture.hpp"
#include "core/scenario_activity.hpp"
#include "text/function_ref.hpp"

namespace scenario {

// The scenario that runs on the calling thread, as a crash or an exit
// report needs it. `capture` is null when output is not captured.
struct ScenarioOnThread {
  std::string_view name;
  const CaptureBuffer* capture = nullptr;
  // The thread was left behind: the scenario's result was sent already.
  bool ended = false;
};

// Registers one scenario as running, and as the calling thread's own, from
// construction to destruction. The name is a descriptor's view, whose
// storage outlives the run.
class RunningScenario {
 public:
  RunningScenario(std::string_view name, const CaptureBuffer* capture);
  ~RunningScenario();
  RunningScenario(const RunningScenario&) = delete;
  RunningScenario& operator=(const RunningScenario&) = delete;

 private:
  friend std::vector<std::string> running_scenario_names();
  friend bool append_to_the_only_running_scenario(std::string_view bytes);
  friend std::size_t visit_running_scenarios_for_good(FunctionRef<void(const ScenarioOnThread&)> visit) noexcept;

  // Counted first and uncounted last: a report write checks its
  // descriptor while a scenario runs.
  ScenarioCodeRuns counted_;
  ScenarioOnThread scenario_;
  const ScenarioOnThread* previous_on_thread_;
  RunningScenario* previous_ = nullptr;  // in start order, under the registry's lock
  RunningScenario* next_ = nullptr;
};

// The names of the running scenarios, in the order they started.
std::vector<std::string> running_scenario_names();

// When exactly one scenario runs and it captures output: appends `bytes` to
// its capture and returns true. Under the list's lock, so that the capture
// can neither end nor pass to the next scenario of its thread in between.
bool append_to_the_only_running_scenario(std::string_view bytes);

// Hands each running scenario to `visit`, in the order they started, for a
// process that is ending: the list's lock is tried for a second at most and
// then kept, so that no entry goes away under the writer. Async-signal-safe.
// Returns how many were visited.
std::size_t visit_running_scenarios_for_good(FunctionRef<void(const ScenarioOnThread&)> visit) noexcept;

// The scenario the calling thread belongs to: the one a worker runs, or,
// for a thread a scenario started, that scenario (by its context, which
// every such thread inherits). Async-signal-safe: it reads thread-local
// pointers only. The view stays valid for as long as the thread holds the
// context. Found: false when the thread belongs to no scenario.
bool find_scenario_on_this_thread(ScenarioOnThread& found) noexcept;

}  // namespace scenario
