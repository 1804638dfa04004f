/*
 * Starts helper threads whose escaping exception is stored in an Outcome shared by the thread and
 * its handle. Joining rethrows it on the joining thread; detaching or converting to std::thread
 * leaves it to the scenario's context instead. One mutex orders the helper's failing against the
 * handle's letting go, so whichever comes second passes the failure on.
 */
#include <cxxabi.h>

#include <mutex>
#include <optional>
#include <source_location>

#include "core/forced_unwind.hpp"
#include "core/scenario_context.hpp"
#include "core/thrown_failure.hpp"
#include "scenario/thread.hpp"

namespace scenario {

// A helper's failure waits here for its handle: joined, the handle rethrows
// it; let go, the failure goes to the scenario.
struct HelperThread::Outcome {
  ScenarioContextHandle context;  // of the scenario that started the helper
  std::mutex mutex;
  std::exception_ptr failure;
  std::optional<FailurePayload> payload;
  bool let_go = false;

  void fail(std::exception_ptr exception, FailurePayload what) {
    std::lock_guard lock(mutex);
    if (let_go) {
      if (context) context->note_helper_failure(std::move(what));
      return;
    }
    failure = std::move(exception);
    payload = std::move(what);
  }

  void let_go_now() {
    std::lock_guard lock(mutex);
    let_go = true;
    if (payload && context) context->note_helper_failure(std::move(*payload));
    payload.reset();
    failure = nullptr;
  }

  // Empties the outcome as it reads it, so a failure is handed over once; null means the helper
  // ended without one.
  std::exception_ptr take_failure() {
    std::lock_guard lock(mutex);
    payload.reset();
    return std::exchange(failure, nullptr);
  }
};

namespace {

SCENARIO_LETS_FORCED_UNWIND_THROUGH void run_helper(HelperThread::Outcome& outcome, const std::function<void()>& body) {
  try {
    body();
  } catch (const abi::__forced_unwind&) {
    // Thrown by pthread_exit and cancellation: it must go on unwinding, since glibc ends the
    // process when it is swallowed.
    throw;
  } catch (...) {
    const SourcePosition where = outcome.context ? outcome.context->position()
                                                 : SCENARIO_HERE;
    FailurePayload what = failure_from_current_exception(where);
    outcome.fail(std::current_exception(), std::move(what));
  }
}

}  // namespace

HelperThread spawn_thread(std::function<void()> body) {
  auto outcome = std::make_shared<HelperThread::Outcome>();
  outcome->context = current_scenario_context();
  std::thread thread([outcome, body = std::move(body)] { run_helper(*outcome, body); });
  return HelperThread(std::move(thread), std::move(outcome));
}

void HelperThread::join() {
  // The helper has to be finished before its outcome is read, or a failure still on its way would
  // be missed.
  thread_.join();
  if (!outcome_) return;
  if (std::exception_ptr failure = outcome_->take_failure()) {
    if (const auto context = current_scenario_context()) context->note_rethrown(failure);
    std::rethrow_exception(failure);
  }
}

void HelperThread::detach() {
  thread_.detach();
  if (outcome_) outcome_->let_go_now();
}

HelperThread::operator std::thread() && {
  if (outcome_) outcome_->let_go_now();
  outcome_.reset();
  return std::move(thread_);
}

}  // namespace scenario
