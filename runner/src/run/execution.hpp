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
#include "run/spin_wait.hpp"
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
  // Where a worker made ahead of its turn waits (see EarlyWorker).
  Gate gate;
};

// Worker states to use again. One is taken back only when nothing but the
// caller holds it (its worker joined); its context and capture only when no
// thread of the last scenario can still hold them, else they are made anew.
class WorkerStatePool {
 public:
  std::shared_ptr<WorkerState> take();
  void give_back(std::shared_ptr<WorkerState> state);
  std::size_t size() const;
  // Makes a state that nothing else holds ready for another scenario.
  static bool renew(WorkerState& state);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WorkerState>> free_;
};

struct WorkerHandle {
  pthread_t thread;
  std::shared_ptr<WorkerState> state;
  bool ended = false;  // already waited for
};

// An entry that runs no scenario (ignored, or a benchmark measured here):
// its completion, at once.
std::optional<TestCompletion> completion_without_worker(const RunOptions& options, bool force_ignore, TestId id,
                                                        const RegisteredScenario& entry);

// The state a worker runs the entry's scenario with, its job in it: `done`,
// the state of a scenario that has ended, when nothing else holds it, else
// one from the pool (which `done` then goes back to, if it can).
std::shared_ptr<WorkerState> worker_state_for(const RunOptions& options, TestId id,
                                              std::shared_ptr<const RegisteredScenario> entry,
                                              const ChannelHandle& channel, std::shared_ptr<WorkerState> done);

// Gives a state back to the pool once nothing else holds it.
void give_back_worker_state(std::shared_ptr<WorkerState> state);

std::optional<WorkerHandle> start_entry(const RunOptions& options, bool force_ignore, TestId id,
                                        std::shared_ptr<const RegisteredScenario> entry,
                                        const ChannelHandle& channel);

void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion);

// A scenario's worker made ahead of its turn, while the main thread still
// joins and reports the scenario before it: the thread's creation and its
// first steps then overlap that work instead of following it. It waits at
// its start, before it does anything, until started; one never started
// (the phase ended first) is sent away and joined, having run nothing.
class EarlyWorker {
 public:
  // Nullopt for an entry that runs no scenario (ignored, a benchmark), or
  // when no thread could be made now: start_entry then does what it does
  // at the entry's turn.
  static std::optional<EarlyWorker> make(const RunOptions& options, bool force_ignore, TestId id,
                                         std::shared_ptr<const RegisteredScenario> entry, const ChannelHandle& channel);
  EarlyWorker(EarlyWorker&& other) noexcept : id_(other.id_), thread_(other.thread_), state_(std::move(other.state_)) {}
  EarlyWorker& operator=(EarlyWorker&&) = delete;
  ~EarlyWorker();

  TestId id() const { return id_; }
  // Lets it run the scenario, at the entry's turn.
  WorkerHandle start() &&;

 private:
  EarlyWorker(TestId id, pthread_t thread, std::shared_ptr<WorkerState> state)
      : id_(id), thread_(thread), state_(std::move(state)) {}

  TestId id_;
  pthread_t thread_;
  std::shared_ptr<WorkerState> state_;  // null once started
};

// Waits for the worker thread to end, once its completion is taken; a
// worker sends its completion just before it ends.
void await_worker_end(WorkerHandle& handle);

// A worker whose completion will not be waited for (the run ended early)
// finishes its scenario on its own and then ends.
void leave_worker_behind(WorkerHandle& handle);

// Reuse mode: a worker thread runs one scenario after another. When one
// ends, the thread hands its completion to the run's feed itself and runs
// the scenario the feed gives back, so that no other thread has to wake
// for either. A scenario that ends its thread (pthread_exit, a failure
// that escapes its report) sends its completion through its job's channel
// instead, and the thread ends.
class ScenarioFeed {
 public:
  // Called on the worker's own thread with the scenario's completion and
  // the state it ran with; null: the thread ends. The feed clears
  // `runs_scenarios` when it gives none, under the lock it ends the phase
  // under, so that the phase's end knows which threads to wait for.
  virtual std::shared_ptr<WorkerState> completed(TestCompletion completion, std::shared_ptr<WorkerState> done,
                                                 std::atomic<bool>& runs_scenarios) = 0;

 protected:
  ~ScenarioFeed() = default;
};

struct FedThread;

// The threads of one scenario phase in reuse mode.
class FedWorkers {
 public:
  FedWorkers() = default;
  FedWorkers(const FedWorkers&) = delete;
  FedWorkers& operator=(const FedWorkers&) = delete;
  // Leaves behind (detached) the threads still running a scenario, which
  // end after it, and joins the others, which take no other scenario once
  // their feed gives none.
  ~FedWorkers();

  // Starts a thread on `first`; false, with nothing started, when the
  // system would block (the caller may run it with run_fed_here).
  bool start(std::shared_ptr<WorkerState> first, std::shared_ptr<ScenarioFeed> feed);

 private:
  std::vector<std::shared_ptr<FedThread>> threads_;
};

// Runs `first`, and what the feed gives after it, on the calling thread.
void run_fed_here(std::shared_ptr<WorkerState> first, ScenarioFeed& feed);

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
