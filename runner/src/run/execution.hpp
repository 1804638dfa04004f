#pragma once
// Running one entry: ignored entries are answered at once, scenarios run on a
// worker thread of their own with their output captured, and every entry
// sends exactly one completion.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "cli/options.hpp"
#include "core/capture.hpp"
#include "core/scenario_context.hpp"
#include "report/formatter.hpp"
#include "run/channel.hpp"
#include "process/crash_report.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

// The outcome's message for a scenario that would have passed but for a
// thread it started, which failed.
inline constexpr std::string_view kHelperThreadFailed = "a thread the test started panicked";
// The outcomes' messages for a scenario whose thread ended before its result.
inline constexpr std::string_view kEndedByPthreadExit = "the scenario's thread was ended by pthread_exit";
inline constexpr std::string_view kUnfinishedByEscape = "the scenario's thread was ended by a failure that escaped its report";

TestOutcome settle_outcome(const TestDescriptor& desc, const std::optional<FailurePayload>& payload,
                           const std::optional<TimeOptions>& time_options, std::optional<Duration> exec_time);

struct WorkerJob {
  TestId id;
  TestDescriptor desc;
  std::shared_ptr<const TestEntry> entry;
  bool no_capture;
  std::optional<TimeOptions> time_options;
  ChannelHandle channel;
};

// What a worker works with, made by the main thread so that the worker
// allocates nothing on a passing scenario's path, and used again for later
// scenarios once its worker is joined (see WorkerStatePool).
struct WorkerState {
  std::atomic<bool> failed_after_completion{false};
  // The scenario's captured output; the main thread reads what is in it so
  // far when a signal stops the run.
  CaptureHandle capture = std::make_shared<CaptureBuffer>();
  // Made ready by the worker itself, which owns it.
  ScenarioContextHandle context = std::make_shared<ScenarioContext>(std::string_view(), SourcePosition{}, nullptr);
  std::optional<WorkerJob> job;  // the worker drops it before it sends its completion
  AltSignalStack::Memory signal_stack = AltSignalStack::make_memory();
  // The worker's own reference, handed over at its start.
  std::shared_ptr<WorkerState> for_worker;
};

// Worker states to use again. One is taken back only when nothing but the
// caller holds it (its worker joined); its context and capture only when no
// thread of the last scenario can still hold them, else they are made anew.
class WorkerStatePool {
 public:
  std::shared_ptr<WorkerState> take();
  void give_back(std::shared_ptr<WorkerState> state);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WorkerState>> free_;
};

// A worker thread that runs one scenario after another (reuse mode).
struct ReusedWorker;

struct WorkerHandle {
  pthread_t thread;
  std::shared_ptr<WorkerState> state;
  bool ended = false;  // already waited for
  // In reuse mode: the thread, which goes on to later scenarios.
  std::shared_ptr<ReusedWorker> reused = nullptr;
};

std::optional<WorkerHandle> start_entry(const RunOptions& options, bool force_ignore, TestId id,
                                        std::shared_ptr<const RegisteredScenario> entry,
                                        const ChannelHandle& channel);

void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion);

// Waits for the worker thread to end, once its completion is taken; a
// worker sends its completion just before it ends. A reused worker's
// scenario ends instead, and the thread waits for the next one.
void await_worker_end(WorkerHandle& handle);

// How long the main thread asks at most for a reused worker's completion
// before it sleeps: a short scenario's whole run, which then costs no
// wake-up.
inline constexpr std::chrono::microseconds kReusedCompletionSpin{50};

// A worker whose completion will not be waited for (the run ended early)
// finishes its scenario on its own and then ends; a reused one takes no
// other scenario.
void leave_worker_behind(WorkerHandle& handle);

// Ends the reused workers waiting for a scenario, once the run has no more
// for them; those still running one end after it (see leave_worker_behind).
void end_reused_workers();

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
