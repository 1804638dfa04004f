#include "core/scenario_context.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/alt_signal_stack.hpp"
#include "core/forced_unwind.hpp"
#include "core/scenario_activity.hpp"
#include "core/thread_identity.hpp"
#include "core/stream_objects.hpp"
#include "core/thrown_failure.hpp"
#include "scenario/thread.hpp"

extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace scenario {
namespace {

std::atomic<std::size_t> g_holders{0};
// Taken by a thread that starts working for a scenario, and by a scenario's
// end that finds none running: the standard stream objects' formats are put
// back only while no scenario's thread can be using them.
std::mutex g_entry_lock;

struct LateFailures {
  std::mutex mutex;
  std::vector<LateFailure> noted;
  std::atomic<bool> any{false};
};

// Never destroyed: a thread left behind may fail while the process ends.
LateFailures& late_failures() {
  static auto* failures = new LateFailures;
  return *failures;
}

void note_late_failure(std::string_view scenario, const FailurePayload& payload) {
  try {
    // Appended piece by piece: g++ 12 warns (-Wrestrict) wrongly about a
    // literal added to a temporary.
    LateFailure failure;
    failure.scenario = scenario;
    failure.thread.append("'").append(current_thread_name()).append("' (");
    failure.thread.append(std::to_string(current_os_thread_id())).append(")");
    if (payload.text) {
      failure.message = *payload.text;
    } else {
      failure.message.append("a value of type `").append(payload.type_name).append("`, which is not a text");
    }
    LateFailures& all = late_failures();
    std::lock_guard lock(all.mutex);
    all.noted.push_back(std::move(failure));
    all.any = true;
  } catch (...) {
    late_failures().any = true;  // the run fails all the same, unnamed
  }
}

thread_local detail::ContextSlot* t_slot = nullptr;

detail::ContextSlot& context_slot() {
  if (t_slot) return *t_slot;
  thread_local detail::ContextSlot fallback;
  t_slot = &fallback;
  return fallback;
}

struct StartRecord {
  void* (*start)(void*);
  void* arg;
  ScenarioContextHandle context;
};

SCENARIO_LETS_FORCED_UNWIND_THROUGH void* start_in_scenario(void* raw) {
  ScenarioContextHandle context;
  void* (*start)(void*) = nullptr;
  void* arg = nullptr;
  {
    const std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(raw));
    start = record->start;
    arg = record->arg;
    context = std::move(record->context);
  }
  const SourcePosition where = context->position();
  // Freed when the thread ends, however it ends.
  const AltSignalStack signal_stack;
  set_current_scenario_context(context);
  try {
    return start(arg);
  } catch (const abi::__forced_unwind&) {
    throw;  // pthread_exit or cancellation: the thread ends as asked
  } catch (...) {
    context->note_helper_failure(failure_from_current_exception(where));
  }
  return nullptr;
}

}  // namespace

ScenarioContext::ScenarioContext(std::string_view name, SourcePosition position, CaptureHandle capture)
    : name_(name),
      file_(position.file),
      line_(position.line),
      column_(position.column),
      capture_(std::move(capture)),
      owner_(std::this_thread::get_id()) {
  if (!capture_) streams_.out.hold_console_output(console_output_is_line_buffered());
}

void ScenarioContext::note_failure(FailurePayload payload) {
  keep_first(std::move(payload), std::this_thread::get_id() != owner_);
}

bool ScenarioContext::has_failure() const {
  std::lock_guard lock(mutex_);
  return failure_.has_value();
}

void ScenarioContext::note_helper_failure(FailurePayload payload) { keep_first(std::move(payload), true); }

void ScenarioContext::keep_first(FailurePayload payload, bool on_helper_thread) {
  {
    std::lock_guard lock(mutex_);
    if (!sealed_) {
      if (!failure_) failure_ = NotedFailure{std::move(payload), on_helper_thread};
      return;
    }
  }
  note_late_failure(name_, payload);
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
    ended_.store(true, std::memory_order_release);
    sealed.failure = std::exchange(failure_, std::nullopt);
    rethrown_ = nullptr;
  }
  if (capture_) sealed.output = capture_->close_and_take();
  // A file the scenario reopened its stream on gets its last bytes now.
  streams_.reset();
  streams_reset_ = true;
  // Called with the calling thread out of the scenario: none other runs.
  if (threads_in_scenarios() == 0) {
    const std::lock_guard lock(g_entry_lock);
    if (threads_in_scenarios() == 0) {
      restore_standard_stream_formats();
      point_c_streams_at_the_routing();
    }
  }
  return sealed;
}

void ScenarioContext::reuse(std::string_view name, SourcePosition position, CaptureHandle capture) {
  std::lock_guard lock(mutex_);
  name_ = name;
  file_ = position.file;
  line_ = position.line;
  column_ = position.column;
  capture_ = std::move(capture);
  owner_ = std::this_thread::get_id();
  failure_.reset();
  rethrown_ = nullptr;
  sealed_ = false;
  ended_.store(false, std::memory_order_release);
  // Sealed, a context that is reused was never shared: no thread has
  // touched its streams since the seal reset them.
  if (!std::exchange(streams_reset_, false)) streams_.reset();
  if (!capture_) streams_.out.hold_console_output(console_output_is_line_buffered());
}

bool ScenarioContext::sealed() const {
  std::lock_guard lock(mutex_);
  return sealed_;
}

namespace detail {
ContextSlot::~ContextSlot() {
  if (!context) return;
  note_scenario_activity();
  g_holders.fetch_sub(1, std::memory_order_release);
}
}  // namespace detail

ContextSlotScope::ContextSlotScope() noexcept : previous_(t_slot) { t_slot = &slot_; }
ContextSlotScope::~ContextSlotScope() { t_slot = previous_; }

ScenarioContextHandle current_scenario_context() { return t_slot ? t_slot->context : nullptr; }
ScenarioContext* current_scenario_context_pointer() noexcept { return t_slot ? t_slot->context.get() : nullptr; }

void set_current_scenario_context(ScenarioContextHandle context) {
  set_current_capture(context ? context->capture() : nullptr);
  if (!context && !t_slot) return;
  detail::ContextSlot& slot = context_slot();
  if (context && !slot.context) {
    const std::lock_guard lock(g_entry_lock);
    g_holders.fetch_add(1, std::memory_order_relaxed);
    note_scenario_activity();
  }
  if (!context && slot.context) {
    note_scenario_activity();
    g_holders.fetch_sub(1, std::memory_order_release);
  }
  slot.context = std::move(context);
}

std::vector<LateFailure> take_late_failures() {
  LateFailures& all = late_failures();
  std::lock_guard lock(all.mutex);
  return std::exchange(all.noted, {});
}

bool any_late_failure() noexcept { return late_failures().any; }

std::size_t threads_in_scenarios() { return g_holders.load(std::memory_order_acquire); }

namespace {

// A sanitizer runtime linked into the program itself (as clang links them)
// defines its interceptor in the same object as the definition below, where
// looking for the next definition would pass it by and hide every thread
// from the sanitizer: that interceptor is then the one to call.
ThreadCreateFn find_next_thread_create() {
  if (&__interceptor_pthread_create != nullptr) {
    Dl_info ours{};
    Dl_info theirs{};
    if (::dladdr(reinterpret_cast<void*>(&pthread_create), &ours) != 0 &&
        ::dladdr(reinterpret_cast<void*>(&__interceptor_pthread_create), &theirs) != 0 &&
        ours.dli_fbase == theirs.dli_fbase)
      return &__interceptor_pthread_create;
  }
  return reinterpret_cast<ThreadCreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
}

}  // namespace

ThreadCreateFn next_thread_create() {
  static const ThreadCreateFn next = find_next_thread_create();
  return next;
}

}  // namespace scenario

// Declared noexcept by the C library's header, so it must not throw: without
// memory for the record, creation fails as when the system lacks resources.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using namespace scenario;
  const ThreadCreateFn next = next_thread_create();
  if (next == nullptr) return EAGAIN;
  ScenarioContextHandle context = current_scenario_context();
  if (!context) return next(thread, attr, start, arg);
  context->mark_shared();
  std::unique_ptr<StartRecord> record(new (std::nothrow) StartRecord{start, arg, std::move(context)});
  if (!record) return EAGAIN;
  const int rc = next(thread, attr, &start_in_scenario, record.get());
  if (rc == 0) (void)record.release();  // the new thread owns it now
  return rc;
}
