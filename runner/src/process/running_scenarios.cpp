#include "process/running_scenarios.hpp"

#include <time.h>

#include <atomic>
#include <mutex>

#include "core/scenario_context.hpp"

namespace scenario {
namespace {

// The registrations themselves are the list's nodes: registering costs no
// allocation.
struct Registry {
  std::mutex mutex;
  RunningScenario* first = nullptr;
  RunningScenario* last = nullptr;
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
    : scenario_{name, capture}, previous_on_thread_(t_on_thread) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    previous_ = r.last;
    (previous_ ? previous_->next_ : r.first) = this;
    r.last = this;
  }
  t_on_thread = &scenario_;
}

RunningScenario::~RunningScenario() {
  t_on_thread = previous_on_thread_;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  (previous_ ? previous_->next_ : r.first) = next_;
  (next_ ? next_->previous_ : r.last) = previous_;
}

std::vector<std::string> running_scenario_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const RunningScenario* s = r.first; s; s = s->next_) names.emplace_back(s->scenario_.name);
  return names;
}

bool append_to_the_only_running_scenario(std::string_view bytes) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const RunningScenario* only = r.first;
  if (!only || only->next_ || !only->scenario_.capture) return false;
  // The entry's view is const; the buffer is the scenario's, which takes
  // appends from every thread.
  const_cast<CaptureBuffer*>(only->scenario_.capture)->append(bytes);
  return true;
}

bool find_scenario_on_this_thread(ScenarioOnThread& found) noexcept {
  if (t_on_thread) {
    found = *t_on_thread;
    return true;
  }
  // The thread's own reference keeps the context alive past this copy.
  const ScenarioContextHandle context = current_scenario_context();
  if (!context) return false;
  found = ScenarioOnThread{context->name(), context->capture().get(), context->ended()};
  return true;
}

std::size_t visit_running_scenarios_for_good(FunctionRef<void(const ScenarioOnThread&)> visit) noexcept {
  Registry& r = registry();
  // Once taken, the lock stays with the ending for good.
  static std::atomic<bool> held{false};
  if (!held) {
    constexpr timespec kPause{0, 1'000'000};
    bool locked = false;
    for (int attempt = 0; attempt < 1000 && !locked; ++attempt) {
      locked = r.mutex.try_lock();
      if (!locked) ::nanosleep(&kPause, nullptr);
    }
    if (!locked) return 0;
    held = true;
  }
  std::size_t n = 0;
  for (const RunningScenario* s = r.first; s; s = s->next_, ++n) visit(s->scenario_);
  return n;
}

}  // namespace scenario
