#pragma once
// Running one entry: ignored entries are answered at once, scenarios run on a
// worker thread of their own with their output captured, and every entry
// sends exactly one completion.

#include <pthread.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.hpp"
#include "core/capture.hpp"
#include "core/scenario_context.hpp"
#include "report/formatter.hpp"
#include "run/channel.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

// The outcome's message for a scenario that would have passed but for a
// thread it started, which failed.
inline constexpr std::string_view kHelperThreadFailed = "a thread the test started panicked";

TestOutcome settle_outcome(const TestDescriptor& desc, const std::optional<FailurePayload>& payload,
                           const std::optional<TimeOptions>& time_options, std::optional<Duration> exec_time);

struct WorkerState {
  std::atomic<bool> failed_after_completion{false};
  // The scenario's captured output; the main thread reads what is in it so
  // far when a signal stops the run.
  const CaptureHandle capture = std::make_shared<CaptureBuffer>();
};

struct WorkerHandle {
  pthread_t thread;
  std::shared_ptr<WorkerState> state;
  bool ended = false;  // already waited for
};

std::optional<WorkerHandle> start_entry(const RunOptions& options, bool force_ignore, TestId id,
                                        std::shared_ptr<const RegisteredScenario> entry,
                                        const ChannelHandle& channel);

void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion);

// Waits for the worker thread to end, once its completion is taken; a
// worker sends its completion just before it ends.
void await_worker_end(WorkerHandle& handle);

// The one place worker threads are created, so a test can make creation
// fail as the system does when it would block.
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void set_thread_create_for_testing(ThreadCreateFn fn);

// Worker threads started and not waited for: those a run left behind.
std::size_t workers_left_behind();

// The worker stack size: 2 MiB, or SCENARIO_MIN_STACK's decimal byte count,
// never below 64 KiB (what a failure report with a backtrace needs, with
// room to spare) nor the platform minimum.
std::size_t worker_stack_size();

}  // namespace scenario
