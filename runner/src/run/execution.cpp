#include "run/execution.hpp"

#include <cxxabi.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "cli/environment.hpp"
#include "core/capture.hpp"
#include "core/fd_write.hpp"
#include "core/forced_unwind.hpp"
#include "core/scenario_activity.hpp"
#include "core/scenario_context.hpp"
#include "core/thrown_failure.hpp"
#include "core/fatal.hpp"
#include "process/standard_descriptors.hpp"
#include "core/thread_identity.hpp"
#include "run/bench.hpp"
#include "process/crash_report.hpp"
#include "process/end_mid_run.hpp"
#include "process/exit_guard.hpp"
#include "process/running_scenarios.hpp"
#include "process/stdout_pipe.hpp"
#include "run/spin_wait.hpp"
#include "text/c_locale.hpp"
#include "text/function_ref.hpp"
#include "scenario/check.hpp"

namespace scenario {

namespace {

using Clock = std::chrono::steady_clock;

ThreadCreateFn g_thread_create = &pthread_create;
std::atomic<std::size_t> g_workers_not_joined{0};

SourcePosition scenario_position(const TestDescriptor& desc) {
  return {desc.source_path, desc.start_line, desc.start_col};
}

// What a benchmark prints is kept out of the report stream. Should it fail,
// its failure report (captured with the rest) goes to standard error before
// the failure travels on.
BenchSummary measure_quietly(const RegisteredScenario& entry, bool no_capture) {
  // The main thread runs it between report writes.
  const ScenarioCodeRuns counted;
  if (no_capture) return measure_benchmark(entry.entry.bench);
  auto context = std::make_shared<ScenarioContext>(entry.desc.name, scenario_position(entry.desc),
                                                   std::make_shared<CaptureBuffer>());
  set_current_scenario_context(context);
  try {
    BenchSummary summary = measure_benchmark(entry.entry.bench);
    set_current_scenario_context(nullptr);
    (void)context->seal();
    return summary;
  } catch (...) {
    set_current_scenario_context(nullptr);
    (void)write_to_fd(2, context->seal().output);
    throw;
  }
}

// Runs the entry and turns how it ended into a payload (none: success).
SCENARIO_LETS_FORCED_UNWIND_THROUGH std::optional<FailurePayload> call_entry(const TestDescriptor& desc,
                                                                        const TestEntry& entry) {
  std::optional<FailurePayload> payload;
  // The outer handler takes what the thrown object's own destructor throws
  // when the inner handler ends: the first failure stands.
  try {
    try {
      if (entry.kind == EntryKind::BenchAsTest) {
        run_benchmark_once(entry.bench);
        return std::nullopt;
      }
      if (TestResult r = entry.test_with_context ? entry.test_with_context(entry.context) : entry.test())
        return FailurePayload{std::move(*r), {}};
      return std::nullopt;
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // Not a check: reported where the scenario is declared, nothing better is known.
      payload = failure_from_current_exception(scenario_position(desc));
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    if (!payload) payload = failure_from_current_exception(scenario_position(desc));
  }
  return payload;
}

// A failure noted while the scenario ran counts unless the scenario's own
// end already fails it; but a non-fatal check of the scenario's own thread
// came before whatever ended the scenario, so it is the payload either way.
TestOutcome settle_scenario(const TestDescriptor& desc, std::optional<FailurePayload> payload,
                            std::optional<NotedFailure> noted, const std::optional<TimeOptions>& time_options,
                            std::optional<Duration> exec_time) {
  if (noted && (!payload || !noted->on_helper_thread)) {
    if (noted->on_helper_thread && desc.should_panic.kind == PanicExpectation::Kind::NotExpected)
      return OutcomeFailedWithMessage{std::string(kHelperThreadFailed)};
    payload = std::move(noted->payload);
  }
  return settle_outcome(desc, payload, time_options, exec_time);
}

WorkerStatePool g_states;

// On a reused thread, the cancellation state the last scenario left, kept
// for the next while the runner's own work runs with cancellation
// disabled: a cancel request a scenario leaves pending would otherwise act
// at the first cancellation point of that work (a report's write, under
// the phase's lock) and end the thread mid-report. Null on other threads.
thread_local int* t_scenario_cancel_state = nullptr;

struct ScenarioCancelState {
  ScenarioCancelState() {
    if (t_scenario_cancel_state) pthread_setcancelstate(*t_scenario_cancel_state, nullptr);
  }
  ~ScenarioCancelState() {
    if (t_scenario_cancel_state) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, t_scenario_cancel_state);
  }
  ScenarioCancelState(const ScenarioCancelState&) = delete;
  ScenarioCancelState& operator=(const ScenarioCancelState&) = delete;
};

// Runs the scenario; its completion is still to be sent. From the moment
// its context is sealed, what threads it left behind write is dropped.
TestCompletion completed_job(const WorkerJob& job, WorkerState& state) {
  const ScenarioContextHandle& context = state.context;
  context->reuse(job.desc.name, scenario_position(job.desc), job.no_capture ? nullptr : state.capture);
  set_current_scenario_context(context);
  std::optional<Clock::time_point> start;
  if (job.time_options) start = Clock::now();
  std::optional<FailurePayload> payload;
  {
    const RunningScenario running(job.desc.name, context->capture().get());
    {
      const ScenarioCancelState cancel_state;
      payload = call_entry(job.desc, *job.entry);
    }
    // What the scenario's programs wrote to descriptor 1 is its output too.
    settle_stdout_pipe();
  }
  std::optional<Duration> exec_time;
  if (start) exec_time = std::chrono::duration_cast<Duration>(Clock::now() - *start);
  set_current_scenario_context(nullptr);
  SealedScenario sealed = context->seal();
  TestOutcome outcome =
      settle_scenario(job.desc, std::move(payload), std::move(sealed.failure), job.time_options, exec_time);
  return TestCompletion{job.id, job.desc, std::move(outcome), exec_time, std::move(sealed.output)};
}

// A scenario run on the calling thread, no thread having been made for it,
// that ends its thread (pthread_exit, a cancel) would take the run's own
// thread with it, and with the main thread gone the process would end with
// status 0: the run ends here instead, naming the scenario.
SCENARIO_LETS_FORCED_UNWIND_THROUGH TestCompletion completed_here(WorkerState& state) {
  // As on a worker of its own: the fault signals unblocked and a signal
  // stack installed, whatever the scenario before it here left.
  unblock_fault_signals_in_this_thread();
  const AltSignalStack signal_stack;
  // As on a reused worker, the thread's own work runs with cancellation
  // disabled from the first such scenario on, each scenario getting the
  // state the last left: a cancel request one leaves pending would end the
  // run's own thread at its next report write.
  thread_local std::optional<int> t_scenarios_cancel_state;
  if (!t_scenarios_cancel_state) {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    t_scenarios_cancel_state = previous;
  }
  struct Scoped {
    int* outer;
    ~Scoped() { t_scenario_cancel_state = outer; }
  } scoped{std::exchange(t_scenario_cancel_state, &*t_scenarios_cancel_state)};
  try {
    return completed_job(*state.job, state);
  } catch (const abi::__forced_unwind&) {
    end_mid_run({.kind = Ending::Kind::NoResult, .scenario = state.job->desc.name});
    throw;
  }
}

void run_job_here(WorkerState& state) {
  const ChannelHandle channel = state.job->channel;
  TestCompletion completion = completed_here(state);
  state.job.reset();
  channel->send(std::move(completion));
}

// The scenario's thread is ending before its completion was sent: the
// completion says so, with what the scenario printed. A worker that cannot
// send even this ends the run, naming the scenario, rather than leave the
// run waiting for good.
void send_unfinished(WorkerState& state, std::string_view message) noexcept {
  const std::string_view name = state.job->desc.name;
  try {
    set_current_scenario_context(nullptr);
    SealedScenario sealed = state.context->seal();
    const ChannelHandle channel = std::move(state.job->channel);
    TestCompletion completion{state.job->id, state.job->desc, OutcomeFailedWithMessage{std::string(message)},
                              std::nullopt, std::move(sealed.output)};
    state.job.reset();
    channel->send(std::move(completion));
  } catch (...) {
    end_mid_run({.kind = Ending::Kind::NoResult, .scenario = name});
  }
}

// One scenario on a worker thread, from its job to its completion sent,
// or handed to `deliver` when given (reuse mode: the thread reports it).
SCENARIO_LETS_FORCED_UNWIND_THROUGH void work_on(
    WorkerState& state, std::optional<FunctionRef<void(TestCompletion&&)>> deliver = std::nullopt) {
  const ContextSlotScope slots;
  set_current_thread_name(state.job->desc.name);
  // Every way out of here sends exactly one completion.
  bool sent = false;
  try {
    TestCompletion completion = completed_job(*state.job, state);
    // The job goes first: the main thread waits for this thread's end as
    // soon as it has the completion.
    const ChannelHandle channel = std::move(state.job->channel);
    state.job.reset();
    sent = true;
    if (deliver)
      (*deliver)(std::move(completion));
    else
      channel->send(std::move(completion));
  } catch (const abi::__forced_unwind&) {
    if (!sent) send_unfinished(state, kEndedByPthreadExit);
    throw;
  } catch (...) {
    if (!sent)
      send_unfinished(state, kUnfinishedByEscape);
    else
      state.failed_after_completion = true;
  }
}

// How long a worker made ahead of its turn spins at its gate before it
// sleeps: the main thread's join and report of the scenario before it
// take a few tens of microseconds.
constexpr std::chrono::microseconds kEarlyWorkerSpin{100};

SCENARIO_LETS_FORCED_UNWIND_THROUGH void* worker_main(void* arg) {
  const std::shared_ptr<WorkerState> state = std::move(static_cast<WorkerState*>(arg)->for_worker);
  if (state->gate.wait(kEarlyWorkerSpin) == Gate::Way::Away) return nullptr;
  unblock_sigpipe_in_this_thread();
  const AltSignalStack signal_stack(state->signal_stack.get());
  work_on(*state);
  return nullptr;
}

int create_worker_thread(pthread_t* thread, void* (*start)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (pthread_attr_setstacksize(&attr, worker_stack_size()) != 0)
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  const int rc = g_thread_create(thread, &attr, start, arg);
  pthread_attr_destroy(&attr);
  if (rc == 0) ++g_workers_not_joined;
  return rc;
}

// Creation that fails because it would block leaves the scenario to the
// calling thread; any other failure ends the run.
void fail_unless_it_would_block(int rc) {
  if (rc == EAGAIN) return;
  fatal_error("failed to spawn thread to run test: " + os_error_message(rc) + " (os error " +
              std::to_string(rc) + ")");
}

// A failure report with a backtrace needs about 20 KiB of stack in an
// optimised build and 32 KiB under AddressSanitizer; a smaller stack crashes
// the scenario's report instead of showing it. Twice the larger figure.
constexpr std::size_t kReportStackFloor = 64 * 1024;

std::size_t read_stack_size() {
  constexpr std::size_t kDefault = 2 * 1024 * 1024;
  std::size_t size = kDefault;
  if (const auto value = process_environment()(kMinStackVar)) {
    const auto parsed = parse_u64(*value);
    if (const auto* n = std::get_if<std::uint64_t>(&parsed)) size = static_cast<std::size_t>(*n);
  }
  const std::size_t minimum = std::max<std::size_t>(PTHREAD_STACK_MIN, kReportStackFloor);
  if (size < minimum) size = minimum;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (page > 0 && size % page != 0 && size < SIZE_MAX - page) size += page - size % page;
  return size;
}

}  // namespace

std::size_t worker_stack_size() {
  static const std::size_t size = read_stack_size();
  return size;
}

void set_thread_create_for_testing(ThreadCreateFn fn) { g_thread_create = fn ? fn : &pthread_create; }

TestOutcome settle_outcome(const TestDescriptor& desc, const std::optional<FailurePayload>& payload,
                           const std::optional<TimeOptions>& time_options, std::optional<Duration> exec_time) {
  using K = PanicExpectation::Kind;
  const auto ok_unless_too_slow = [&]() -> TestOutcome {
    if (time_options && time_options->ensure_time && exec_time &&
        is_critical_level(*exec_time, threshold_for(*time_options, desc.test_type)))
      return OutcomeTimeLimitExceeded{};
    return OutcomeOk{};
  };
  switch (desc.should_panic.kind) {
    case K::NotExpected:
      if (payload) return OutcomeFailed{};
      return ok_unless_too_slow();
    case K::Expected:
    case K::ExpectedWithText:
      break;
  }
  if (!payload) {
    std::string location;
    if (!desc.source_path.empty())
      location = " at " + std::string(desc.source_path) + ":" + std::to_string(desc.start_line) + ":" +
                 std::to_string(desc.start_col);
    return OutcomeFailedWithMessage{"test did not panic as expected" + location};
  }
  if (desc.should_panic.kind == K::Expected) return ok_unless_too_slow();
  const std::string_view expected = desc.should_panic.text;
  if (!payload->text)
    return OutcomeFailedWithMessage{"expected panic with string value,\n found non-string value: `" +
                                    payload->type_name + "`\n     expected substring: " + quoted_text(expected)};
  if (payload->text->find(expected) != std::string::npos) return ok_unless_too_slow();
  return OutcomeFailedWithMessage{"panic did not contain expected string\n      panic message: " +
                                  quoted_text(*payload->text) + "\n expected substring: " + quoted_text(expected)};
}

std::optional<TestCompletion> completion_without_worker(const RunOptions& options, bool force_ignore, TestId id,
                                                        const RegisteredScenario& entry) {
  const TestDescriptor& desc = entry.desc;
  if (force_ignore || desc.ignore) return TestCompletion{id, desc, OutcomeIgnored{}, std::nullopt, {}};
  if (entry.entry.kind == EntryKind::Bench)
    return TestCompletion{id, desc, OutcomeBench{measure_quietly(entry, options.no_capture)}, std::nullopt, {}};
  return std::nullopt;
}

std::shared_ptr<WorkerState> worker_state_for(const RunOptions& options, TestId id,
                                              std::shared_ptr<const RegisteredScenario> entry,
                                              const ChannelHandle& channel, std::shared_ptr<WorkerState> done) {
  // The state a scenario just ended with, held by nothing else, serves the
  // next one without a trip through the pool's lock, which every worker
  // of a reuse run would take twice per scenario.
  std::shared_ptr<WorkerState> state =
      done && done.use_count() == 1 && WorkerStatePool::renew(*done) ? std::move(done) : g_states.take();
  g_states.give_back(std::move(done));
  const TestDescriptor& desc = entry->desc;
  state->job.emplace(WorkerJob{id, desc, std::shared_ptr<const TestEntry>(entry, &entry->entry),
                               options.no_capture, options.time_options, channel});
  return state;
}

std::optional<WorkerHandle> start_entry(const RunOptions& options, bool force_ignore, TestId id,
                                        std::shared_ptr<const RegisteredScenario> entry,
                                        const ChannelHandle& channel) {
  if (std::optional<TestCompletion> completion = completion_without_worker(options, force_ignore, id, *entry)) {
    channel->send(std::move(*completion));
    return std::nullopt;
  }
  std::shared_ptr<WorkerState> state = worker_state_for(options, id, std::move(entry), channel, nullptr);
  state->for_worker = state;
  pthread_t thread;
  const int rc = create_worker_thread(&thread, &worker_main, state.get());
  if (rc == 0) return WorkerHandle{thread, std::move(state)};
  state->for_worker.reset();
  fail_unless_it_would_block(rc);
  // The system would block: run on the calling thread instead.
  const SigpipeUnblocked as_on_a_worker;
  run_job_here(*state);
  g_states.give_back(std::move(state));
  return std::nullopt;
}

namespace {

// The completion is taken, so the thread is a few steps from its end:
// asking for a moment costs less than a sleep and a wake-up for every
// scenario. It spins rather than yields: on a busy machine a yield hands
// the processor to another program for its whole slice. One that takes
// longer is waited for.
constexpr std::chrono::microseconds kWorkerEndSpin{50};

}  // namespace

void await_worker_end(WorkerHandle& handle) {
  if (handle.ended) return;
  if (!spin_until([&] { return pthread_tryjoin_np(handle.thread, nullptr) == 0; }, kWorkerEndSpin))
    pthread_join(handle.thread, nullptr);
  handle.ended = true;
  --g_workers_not_joined;
}

std::optional<EarlyWorker> EarlyWorker::make(const RunOptions& options, bool force_ignore, TestId id,
                                             std::shared_ptr<const RegisteredScenario> entry,
                                             const ChannelHandle& channel) {
  if (force_ignore || entry->desc.ignore || entry->entry.kind == EntryKind::Bench) return std::nullopt;
  std::shared_ptr<WorkerState> state = worker_state_for(options, id, std::move(entry), channel, nullptr);
  state->gate.close();
  state->for_worker = state;
  pthread_t thread;
  if (create_worker_thread(&thread, &worker_main, state.get()) != 0) {
    state->for_worker.reset();
    g_states.give_back(std::move(state));
    return std::nullopt;
  }
  return EarlyWorker(id, thread, std::move(state));
}

WorkerHandle EarlyWorker::start() && {
  state_->gate.open();
  return WorkerHandle{thread_, std::move(state_)};
}

EarlyWorker::~EarlyWorker() {
  if (!state_) return;
  state_->gate.open(Gate::Way::Away);
  pthread_join(thread_, nullptr);
  --g_workers_not_joined;
  g_states.give_back(std::move(state_));
}

std::size_t workers_left_behind() { return g_workers_not_joined; }

void leave_worker_behind(WorkerHandle& handle) {
  if (!handle.ended) pthread_detach(handle.thread);
}

// A reuse-mode thread: its first scenario, its feed, and whether it may
// still run one (a thread left behind, when the phase ends early).
struct FedThread {
  pthread_t thread{};
  std::shared_ptr<WorkerState> first;
  std::shared_ptr<ScenarioFeed> feed;
  std::atomic<bool> runs_scenarios{true};
  AltSignalStack::Memory signal_stack = AltSignalStack::make_memory();
  std::shared_ptr<FedThread> for_thread;  // the thread's own reference, handed over at its start
};

namespace {

SCENARIO_LETS_FORCED_UNWIND_THROUGH void run_fed(std::shared_ptr<WorkerState> state, ScenarioFeed& feed,
                                                 std::atomic<bool>& runs_scenarios, const AltSignalStack& signal_stack) {
  // However the thread leaves (a scenario's pthread_exit too), it runs no
  // scenario after this.
  struct Leaving {
    std::atomic<bool>& runs;
    ~Leaving() {
      runs = false;
      t_scenario_cancel_state = nullptr;
    }
  } leaving{runs_scenarios};
  int cancel_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  t_scenario_cancel_state = &cancel_state;
  while (state) {
    std::optional<TestCompletion> completion;
    work_on(*state, [&](TestCompletion&& c) { completion = std::move(c); });
    clear_current_thread_name();
    // The rest of the mask stays as the scenario left it; the crash
    // handler needs the fault signals and its own stack.
    unblock_fault_signals_in_this_thread();
    signal_stack.renew();
    // Sent through the channel: the thread is to end.
    if (!completion) return;
    state = feed.completed(std::move(*completion), std::move(state), runs_scenarios);
  }
}

SCENARIO_LETS_FORCED_UNWIND_THROUGH void* fed_worker_main(void* arg) {
  unblock_sigpipe_in_this_thread();
  const std::shared_ptr<FedThread> self = std::move(static_cast<FedThread*>(arg)->for_thread);
  const AltSignalStack signal_stack(self->signal_stack.get());
  run_fed(std::move(self->first), *self->feed, self->runs_scenarios, signal_stack);
  return nullptr;
}

}  // namespace

bool FedWorkers::start(std::shared_ptr<WorkerState> first, std::shared_ptr<ScenarioFeed> feed) {
  auto fed = std::make_shared<FedThread>();
  fed->first = std::move(first);
  fed->feed = std::move(feed);
  fed->for_thread = fed;
  const int rc = create_worker_thread(&fed->thread, &fed_worker_main, fed.get());
  if (rc == 0) {
    threads_.push_back(std::move(fed));
    return true;
  }
  fed->for_thread.reset();
  fail_unless_it_would_block(rc);
  return false;
}

FedWorkers::~FedWorkers() {
  for (const auto& fed : threads_) {
    if (fed->runs_scenarios) {
      pthread_detach(fed->thread);
      continue;
    }
    pthread_join(fed->thread, nullptr);
    --g_workers_not_joined;
  }
}

void run_fed_here(std::shared_ptr<WorkerState> state, ScenarioFeed& feed) {
  // As start_entry runs a scenario that no thread was made for: the
  // calling thread keeps its name.
  const SigpipeUnblocked as_on_a_worker;
  std::atomic<bool> runs_scenarios{true};
  while (state) {
    TestCompletion completion = completed_here(*state);
    state->job.reset();
    state = feed.completed(std::move(completion), std::move(state), runs_scenarios);
  }
}

void give_back_worker_state(std::shared_ptr<WorkerState> state) { g_states.give_back(std::move(state)); }

void join_worker(std::optional<WorkerHandle> handle, TestCompletion& completion) {
  if (!handle) return;
  await_worker_end(*handle);
  if (handle->state->failed_after_completion && std::holds_alternative<OutcomeOk>(completion.outcome))
    completion.outcome = OutcomeFailedWithMessage{"panicked after reporting success"};
  g_states.give_back(std::move(handle->state));
}

std::shared_ptr<WorkerState> WorkerStatePool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::shared_ptr<WorkerState> state = std::move(free_.back());
      free_.pop_back();
      return state;
    }
  }
  return std::make_shared<WorkerState>();
}

bool WorkerStatePool::renew(WorkerState& state) {
  state.job.reset();
  state.gate.open();
  state.failed_after_completion = false;
  // Unshared, the context and its capture were held by the joined worker
  // alone; otherwise a thread the scenario started may hold them still.
  if (state.context->shared() || state.context.use_count() != 1) {
    state.capture = std::make_shared<CaptureBuffer>();
    state.context = std::make_shared<ScenarioContext>(std::string_view(), SourcePosition{}, nullptr);
  } else {
    state.capture->reopen();
  }
  return true;
}

void WorkerStatePool::give_back(std::shared_ptr<WorkerState> state) {
  if (!state || state.use_count() != 1) return;
  // One the pool has no memory to renew or keep is freed instead.
  try {
    renew(*state);
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(state));
  } catch (const std::bad_alloc&) {
  }
}

std::size_t WorkerStatePool::size() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

}  // namespace scenario
