#include "run/running_scenarios.hpp"

#include "core/scenario_context.hpp"

#include <mutex>

namespace scenario {
namespace {

struct Registry {
  std::mutex mutex;
  std::list<ScenarioOnThread> running;
};

// Never destroyed: the exit hooks read it while the process ends.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Plain pointer, so a signal handler can read it without a thread-local
// initialisation of its own.
thread_local constinit const ScenarioOnThread* t_on_thread = nullptr;

}  // namespace

RunningScenario::RunningScenario(std::string_view name, const CaptureBuffer* capture)
    : previous_on_thread_(t_on_thread) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  entry_ = r.running.insert(r.running.end(), ScenarioOnThread{name, capture});
  t_on_thread = &*entry_;
}

RunningScenario::~RunningScenario() {
  t_on_thread = previous_on_thread_;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.running.erase(entry_);
}

std::vector<std::string> running_scenario_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const ScenarioOnThread& s : r.running) names.emplace_back(s.name);
  return names;
}

bool find_scenario_on_this_thread(ScenarioOnThread& found) noexcept {
  if (t_on_thread) {
    found = *t_on_thread;
    return true;
  }
  // The thread's own reference keeps the context alive past this copy.
  const ScenarioContextHandle context = current_scenario_context();
  if (!context) return false;
  found = ScenarioOnThread{context->name(), context->capture().get()};
  return true;
}

}  // namespace scenario
