#include "run/running_scenarios.hpp"

#include <time.h>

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

// A signal may come while this thread or another holds the lock for a
// moment; after about a second the crash report does without the name.
bool try_lock_briefly(std::mutex& mutex) noexcept {
  constexpr timespec kPause{0, 1'000'000};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (mutex.try_lock()) return true;
    ::nanosleep(&kPause, nullptr);
  }
  return false;
}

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
  const CaptureBuffer* capture = current_capture().get();
  if (!capture) return false;
  Registry& r = registry();
  if (!try_lock_briefly(r.mutex)) return false;
  bool known = false;
  for (const ScenarioOnThread& s : r.running)
    if (s.capture == capture) {
      found = s;
      known = true;
      break;
    }
  r.mutex.unlock();
  return known;
}

}  // namespace scenario
