#include "core/scenario_context.hpp"

#include <atomic>

namespace scenario {
namespace {

std::atomic<std::size_t> g_holders{0};

// Counts itself out when the thread ends, whichever way it ends.
struct ContextSlot {
  ScenarioContextHandle context;
  ~ContextSlot() {
    if (context) g_holders.fetch_sub(1, std::memory_order_release);
  }
};

thread_local ContextSlot t_slot;

}  // namespace

ScenarioContext::ScenarioContext(std::string name, SourcePosition position, CaptureHandle capture)
    : name_(std::move(name)),
      file_(position.file),
      line_(position.line),
      column_(position.column),
      capture_(std::move(capture)),
      owner_(std::this_thread::get_id()) {}

void ScenarioContext::note_failure(FailurePayload payload) {
  const bool helper = std::this_thread::get_id() != owner_;
  std::lock_guard lock(mutex_);
  if (sealed_ || failure_) return;
  failure_ = NotedFailure{std::move(payload), helper};
}

void ScenarioContext::note_rethrown(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  rethrown_ = std::move(failure);
}

bool ScenarioContext::was_rethrown(const std::exception_ptr& failure) const {
  std::lock_guard lock(mutex_);
  return failure && failure == rethrown_;
}

SealedScenario ScenarioContext::seal() {
  SealedScenario sealed;
  {
    std::lock_guard lock(mutex_);
    sealed_ = true;
    sealed.failure = std::exchange(failure_, std::nullopt);
    rethrown_ = nullptr;
  }
  if (capture_) sealed.output = capture_->close_and_take();
  return sealed;
}

bool ScenarioContext::sealed() const {
  std::lock_guard lock(mutex_);
  return sealed_;
}

ScenarioContextHandle current_scenario_context() { return t_slot.context; }

void set_current_scenario_context(ScenarioContextHandle context) {
  if (context && !t_slot.context) g_holders.fetch_add(1, std::memory_order_relaxed);
  if (!context && t_slot.context) g_holders.fetch_sub(1, std::memory_order_release);
  set_current_capture(context ? context->capture() : nullptr);
  t_slot.context = std::move(context);
}

std::size_t threads_in_scenarios() { return g_holders.load(std::memory_order_acquire); }

}  // namespace scenario
