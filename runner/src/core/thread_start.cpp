#include "core/thread_start.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cerrno>
#include <memory>
#include <new>

#include "core/scenario_context.hpp"
#include "core/thrown_failure.hpp"

namespace scenario {
namespace {

struct StartRecord {
  void* (*start)(void*);
  void* arg;
  ScenarioContextHandle context;
};

void* start_in_scenario(void* raw) {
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
  set_current_scenario_context(context);
  try {
    return start(arg);
  } catch (const abi::__forced_unwind&) {
    throw;  // pthread_exit or cancellation: the thread ends as asked
  } catch (...) {
    context->note_failure(failure_from_current_exception(where));
  }
  return nullptr;
}

}  // namespace

ThreadCreateFn next_thread_create() {
  static const auto next = reinterpret_cast<ThreadCreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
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
  std::unique_ptr<StartRecord> record(new (std::nothrow) StartRecord{start, arg, std::move(context)});
  if (!record) return EAGAIN;
  const int rc = next(thread, attr, &start_in_scenario, record.get());
  if (rc == 0) (void)record.release();  // the new thread owns it now
  return rc;
}
