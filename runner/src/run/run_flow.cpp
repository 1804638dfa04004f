#include "run/run_flow.hpp"

#include <cxxabi.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "console/console_output.hpp"
#include "console/console_text.hpp"
#include "core/byte_buffer.hpp"
#include "core/fatal.hpp"
#include "core/forced_unwind.hpp"
#include "core/scenario_context.hpp"
#include "run/channel.hpp"
#include "run/execution.hpp"
#include "run/fifo_queue.hpp"
#include "process/last_words.hpp"
#include "run/name_filter.hpp"
#include "process/stop_signals.hpp"
#include "run/sharding.hpp"
#include "run/spin_wait.hpp"
#include "run/test_outputs.hpp"
#include "text/siphash.hpp"

namespace scenario {
namespace {

using Clock = std::chrono::steady_clock;
using SelectionPtr = std::shared_ptr<const std::vector<RegisteredScenario>>;
using QueueEntry = std::pair<TestId, const RegisteredScenario*>;

bool is_bench_kind(EntryKind k) { return k == EntryKind::Bench; }

bool is_selected(const RunOptions& options, const NameSelection& names, const TestDescriptor& desc) {
  if (!names.keeps(desc.name)) return false;
  if (options.exclude_should_panic && desc.should_panic.kind != PanicExpectation::Kind::NotExpected) return false;
  return options.ignored_mode != IgnoredMode::Only || desc.ignore;
}

void apply_ignored_mode(const RunOptions& options, TestDescriptor& desc) {
  if (options.ignored_mode != IgnoredMode::Exclude) desc.ignore = false;
}

std::size_t name_column_width(const std::vector<RegisteredScenario>& entries) {
  std::size_t width = 0;
  for (const auto& e : entries)
    if (is_bench_kind(e.entry.kind)) width = std::max(width, e.desc.name.size());
  return width;
}

std::unique_ptr<ReportFormatter> make_run_form(const RunOptions& options, std::size_t workers, std::size_t width) {
  const bool color = use_color(options, stdout_is_terminal());
  const bool console_form = options.format == OutputFormat::Pretty || options.format == OutputFormat::Terse;
  // The terminal description is read only where a colour may be shown.
  auto out = color && console_form ? open_console_output() : plain_console_output();
  ConsoleFormSettings settings{width, options.time_options, color, workers > 1};
  switch (options.format) {
    case OutputFormat::Pretty:
      return make_pretty_report(std::move(out), settings);
    case OutputFormat::Terse:
      settings.time_options.reset();
      return make_terse_report(std::move(out), settings);
    case OutputFormat::Json:
      return make_json_report(std::move(out));
    case OutputFormat::Junit:
      return make_junit_report(std::move(out));
  }
  return nullptr;
}

std::optional<std::uint64_t> run_seed(const RunOptions& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  // The clock's own seconds: a nanosecond count in 64 signed bits ends in 2262.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return seed_from_wall_clock(now.tv_sec, now.tv_nsec);
}

bool is_fail_fast_stop(const RunOptions& options, const TestOutcome& outcome) {
  return options.fail_fast &&
         (std::holds_alternative<OutcomeFailed>(outcome) || std::holds_alternative<OutcomeFailedWithMessage>(outcome) ||
          std::holds_alternative<OutcomeTimeLimitExceeded>(outcome));
}

// Everything the run does with one finished entry, on the main thread.
class RunEvents {
 public:
  RunEvents(ReportFormatter& form, RunState& state) : form_(form), state_(state) {}

  IoStatus finished(TestCompletion& c) {
    SCENARIO_TRY(log_test_result(state_.log_file.get(), c.desc, c.outcome, c.exec_time));
    // The one buffer of this output from here on: the records and the form
    // share it, and it is freed when the last of them lets go.
    CapturedOutput output(std::move(c.output));
    SCENARIO_TRY(form_.on_test_result(c.desc, c.outcome, c.exec_time, output, state_));
    count(c, std::move(output));
    return std::nullopt;
  }

 private:
  void count(const TestCompletion& c, CapturedOutput output) {
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, OutcomeOk>) {
            ++state_.passed;
            if (state_.keep_successes) state_.successes.push_back({c.desc, std::move(output), {}});
          } else if constexpr (std::is_same_v<O, OutcomeFailed>) {
            ++state_.failed;
            state_.failures.push_back({c.desc, std::move(output), {}});
          } else if constexpr (std::is_same_v<O, OutcomeFailedWithMessage>) {
            ++state_.failed;
            state_.failures.push_back({c.desc, std::move(output), "note: " + o.message});
          } else if constexpr (std::is_same_v<O, OutcomeIgnored>) {
            ++state_.ignored;
            state_.ignores.push_back({c.desc, std::move(output), {}});
          } else if constexpr (std::is_same_v<O, OutcomeBench>) {
            ++state_.measured;
          } else {
            ++state_.failed;
            state_.time_failures.push_back({c.desc, std::move(output), {}});
          }
        },
        c.outcome);
  }

  ReportFormatter& form_;
  RunState& state_;
};

// The scenario queue, first in first out, read in place from the numbered
// (and perhaps shuffled) scenarios.
class ScenarioQueue {
 public:
  explicit ScenarioQueue(const std::vector<QueueEntry>& scenarios) : scenarios_(scenarios) {}
  bool empty() const { return next_ == scenarios_.size(); }
  const QueueEntry& front() const { return scenarios_[next_]; }
  QueueEntry pop_front() { return scenarios_[next_++]; }

 private:
  const std::vector<QueueEntry>& scenarios_;
  std::size_t next_ = 0;
};

// One per started scenario until its deadline; the descriptor is the
// selection's (see ScenarioPhase::descriptor).
struct Notice {
  TestId id;
  Clock::time_point deadline;
};

// The running scenarios, as many as there are workers: a search of a short
// list costs less than a hash node per scenario.
class RunningTable {
 public:
  using Entry = std::pair<TestId, std::optional<WorkerHandle>>;

  void emplace(TestId id, std::optional<WorkerHandle> handle) { entries_.emplace_back(id, std::move(handle)); }
  bool contains(TestId id) const { return find(id) != entries_.end(); }
  // Removes the entry; its handle, when it had one.
  std::optional<WorkerHandle> take(TestId id) {
    const auto it = find(id);
    if (it == entries_.end()) return std::nullopt;
    std::optional<WorkerHandle> handle;
    handle.swap(it->second);
    *it = std::move(entries_.back());
    entries_.pop_back();
    return handle;
  }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::vector<Entry>::const_iterator find(TestId id) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == id; });
  }
  std::vector<Entry>::iterator find(TestId id) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == id; });
  }

  std::vector<Entry> entries_;
};

// Workers still running when a phase ends early (fail-fast, a failed write)
// are left to finish on their own.
void leave_behind(std::optional<WorkerHandle>& handle) {
  if (handle) leave_worker_behind(*handle);
}

struct DetachOnExit {
  RunningTable& running;
  ~DetachOnExit() {
    for (auto& [id, handle] : running) leave_behind(handle);
  }
};

// A scenario's thread holds the buffer's lock only while it appends;
// one that never lets go leaves its output unread.
ByteBuffer output_so_far(const CaptureBuffer& capture) {
  ByteBuffer bytes;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (capture.try_read([&](std::string_view b) { bytes = ByteBuffer(b); })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bytes;
}

// A scenario still running when a signal stopped the run: failed, with
// what it printed so far (nothing, when it had no worker).
IoStatus report_stopped_scenario(RunEvents& events, const CompletionChannel& channel, TestId id,
                                 const TestDescriptor& desc, const WorkerState* state) {
  const std::string message =
      "the run was stopped by " + std::string(signal_name(*channel.stop_signal())) + " while this scenario was running";
  TestCompletion completion{id, desc, OutcomeFailedWithMessage{message}, std::nullopt,
                            state ? output_so_far(*state->capture) : ByteBuffer()};
  return events.finished(completion);
}

// Reuse mode's scenario phase. Each worker reports the scenario it ran and
// takes the next one itself, under the phase's lock, one report operation
// after another as the main thread would make them: no thread wakes
// another per scenario, and the main thread, which alone reports when a
// thread cannot, waits for the phase's end, a stop signal, the next notice
// deadline, or the completion of a scenario that ended its thread.
// What a scenario phase works with, in either mode.
struct PhaseSetup {
  const RunOptions& options;
  const RunTuning& tuning;
  ReportFormatter& form;
  RunEvents& events;
  SelectionPtr selection;
  bool force_ignore;
  ChannelHandle channel = std::make_shared<CompletionChannel>();
};

class FedPhase final : public ScenarioFeed {
 public:
  // `setup` outlives the phase's report: threads left behind touch only
  // the phase's own state.
  FedPhase(const PhaseSetup& setup, ScenarioQueue& queue, bool notices)
      : setup_(setup), queue_(queue), with_notices_(notices) {}

  // On the main thread; `self` is this phase, which the threads share.
  SCENARIO_LETS_FORCED_UNWIND_THROUGH IoResult<bool> run(std::size_t workers, const std::shared_ptr<FedPhase>& self) {
    try {
      // Joins or leaves behind the threads once the phase has ended.
      FedWorkers threads;
      for (std::size_t n = 0; n < workers; ++n) {
        std::shared_ptr<WorkerState> first = next_under_lock();
        if (!first) break;
        start_or_run_here(threads, std::move(first), self);
      }
      watch(threads, self);
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      std::lock_guard lock(lock_);
      end_by_throw(std::current_exception());
    }
    (void)setup_.channel->take_wake();
    std::lock_guard lock(lock_);
    // Only now, with no thread reporting any more, may it unwind through
    // the report's objects.
    if (thrown_) std::rethrow_exception(thrown_);
    return result_;
  }

  // The thread posts its completion; whichever thread holds the lock next
  // reports every completion posted by then and gives each poster its
  // next scenario, so that a burst of short scenarios is reported by one
  // thread in turn while the others wait on their own post.
  std::shared_ptr<WorkerState> completed(TestCompletion completion, std::shared_ptr<WorkerState> done,
                                         std::atomic<bool>& runs_scenarios) override {
    Arrival arrival{std::move(completion), std::move(done), runs_scenarios};
    arrival.below = arrivals_.load(std::memory_order_relaxed);
    while (!arrivals_.compare_exchange_weak(arrival.below, &arrival, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
    const auto answered = [&] { return arrival.answered.load(std::memory_order_acquire); };
    while (!answered()) {
      bool holding = false;
      if (!spin_until([&] { return answered() || (lock_.is_free() && (holding = lock_.try_lock())); },
                      SpinThenSleepLock::kSpin)) {
        lock_.lock();
        holding = true;
      }
      if (!holding) break;
      answer_arrivals();
      lock_.unlock();
    }
    return std::move(arrival.next);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void start_or_run_here(FedWorkers& threads, std::shared_ptr<WorkerState> first, const std::shared_ptr<FedPhase>& self) {
    // The system would block: the main thread runs it, and the ones after.
    if (!threads.start(first, self)) run_fed_here(std::move(first), *this);
  }

  std::shared_ptr<WorkerState> next_under_lock() {
    std::lock_guard lock(lock_);
    std::shared_ptr<WorkerState> next;
    guarded([&] {
      if (!ended_) next = next_scenario();
    });
    if (!next) end_if_done();
    return next;
  }

  void watch(FedWorkers& threads, const std::shared_ptr<FedPhase>& self) {
    for (;;) {
      std::optional<Clock::time_point> deadline;
      {
        std::lock_guard lock(lock_);
        if (ended_) return;
        if (!notices_.empty()) deadline = notices_.front().deadline;
      }
      std::optional<TestCompletion> completion =
          deadline ? setup_.channel->receive_until(*deadline) : setup_.channel->receive_or_stop();
      std::shared_ptr<WorkerState> replacement;
      {
        std::lock_guard lock(lock_);
        (void)setup_.channel->take_wake();
        guarded([&] {
          if (completion && !ended_) {
            // Its thread has ended: another takes its place.
            finish(*completion);
            if (!ended_) replacement = next_scenario();
            if (!replacement) end_if_done();
          }
          if (!ended_ && setup_.channel->stop_signal()) {
            // Completions posted before the stop are reported as they are.
            answer_arrivals();
            if (!ended_) report_stopped();
          }
          if (!ended_) report_notices();
        });
        if (ended_) return;
      }
      if (replacement) start_or_run_here(threads, std::move(replacement), self);
    }
  }

  // A posted completion, on its poster's stack until it is answered.
  struct Arrival {
    TestCompletion completion;
    std::shared_ptr<WorkerState> done;
    std::atomic<bool>& runs_scenarios;
    Arrival* below = nullptr;
    std::shared_ptr<WorkerState> next;
    std::atomic<bool> answered{false};
  };

  // Under the lock, from here on.

  // In the order they were posted. Every poster is answered, whatever the
  // report's work throws (memory can run out on any thread): one left
  // waiting would hang the run.
  void answer_arrivals() {
    // Turned around in place, into the order they were posted: a list
    // that grew could itself fail for want of memory.
    Arrival* first = nullptr;
    for (Arrival* a = arrivals_.exchange(nullptr, std::memory_order_acquire); a != nullptr;) {
      Arrival* below = a->below;
      a->below = first;
      first = a;
      a = below;
    }
    for (Arrival* arrival = first; arrival != nullptr; arrival = arrival->below) {
      guarded([&] {
        if (!ended_) {
          finish(arrival->completion);
          if (!ended_) arrival->next = next_scenario(std::move(arrival->done));
        }
      });
      if (!arrival->next) arrival->runs_scenarios = false;
      give_back_worker_state(std::move(arrival->done));
    }
    end_if_done();
    // The last touch of each: its poster may return at once.
    for (Arrival* arrival = first; arrival != nullptr;) {
      Arrival* next = arrival->below;
      arrival->answered.store(true, std::memory_order_release);
      arrival = next;
    }
  }


  std::shared_ptr<WorkerState> next_scenario(std::shared_ptr<WorkerState> done = nullptr) {
    while (!queue_.empty() && !setup_.channel->stop_signal()) {
      const auto [id, entry] = queue_.pop_front();
      if (with_notices_) notices_.push_back({id, Clock::now() + setup_.tuning.notice_time});
      if (auto e = setup_.form.on_test_begin(entry->desc)) {
        end(*e);
        return nullptr;
      }
      if (std::optional<TestCompletion> at_once = completion_without_worker(setup_.options, setup_.force_ignore, id, *entry)) {
        finish(*at_once);
        if (ended_) return nullptr;
        continue;
      }
      std::shared_ptr<WorkerState> state =
          worker_state_for(setup_.options, id, {setup_.selection, entry}, setup_.channel, std::exchange(done, nullptr));
      running_.emplace_back(id, state);
      return state;
    }
    return nullptr;
  }

  void finish(TestCompletion& completion) {
    std::erase_if(running_, [&](const auto& r) { return r.first == completion.id; });
    while (!notices_.empty() && !is_running(notices_.front().id)) notices_.pop_front();
    const bool stop = is_fail_fast_stop(setup_.options, completion.outcome);
    if (auto e = setup_.events.finished(completion)) return end(*e);
    if (stop) end(true);
  }

  void report_stopped() {
    std::sort(running_.begin(), running_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, state] : running_)
      if (auto e = report_stopped_scenario(setup_.events, *setup_.channel, id, (*setup_.selection)[id].desc, state.get()))
        return end(*e);
    end(true);
  }

  void report_notices() {
    const auto now = Clock::now();
    while (!notices_.empty() && notices_.front().deadline <= now) {
      const TestId id = notices_.front().id;
      notices_.pop_front();
      if (is_running(id))
        if (auto e = setup_.form.on_test_long_running((*setup_.selection)[id].desc)) return end(*e);
    }
  }

  bool is_running(TestId id) const {
    return std::any_of(running_.begin(), running_.end(), [&](const auto& r) { return r.first == id; });
  }

  void end_if_done() {
    if (!ended_ && running_.empty() && queue_.empty()) end(false);
  }

  // The phase's result: an error, or whether it ended early.
  void end(IoResult<bool> result) {
    ended_ = true;
    result_ = std::move(result);
    setup_.channel->wake();
  }

  // The report's work threw, on whichever thread: the phase ends, so that
  // no thread reports again, and run() rethrows the first such throw.
  void end_by_throw(std::exception_ptr thrown) {
    if (!thrown_) thrown_ = std::move(thrown);
    end(true);
  }

  // A part of the report's work, which ends the phase if it throws.
  template <typename Work>
  SCENARIO_LETS_FORCED_UNWIND_THROUGH void guarded(Work&& work) {
    try {
      work();
    } catch (const abi::__forced_unwind&) {
      throw;  // pthread_exit or cancellation: the thread ends as asked
    } catch (...) {
      end_by_throw(std::current_exception());
    }
  }

  const PhaseSetup& setup_;
  SpinThenSleepLock lock_;
  // Under lock_; the report and the queue only while the phase has not ended.
  ScenarioQueue& queue_;
  bool with_notices_;
  std::vector<std::pair<TestId, std::shared_ptr<WorkerState>>> running_;
  FifoQueue<Notice> notices_;
  std::atomic<Arrival*> arrivals_{nullptr};  // posted, not yet answered: the last on top
  bool ended_ = false;
  IoResult<bool> result_ = false;
  std::exception_ptr thrown_;
};

class ScenarioPhase {
 public:
  ScenarioPhase(const RunOptions& options, const RunTuning& tuning, ReportFormatter& form, RunEvents& events,
                SelectionPtr selection, bool force_ignore)
      : setup_{options, tuning, form, events, std::move(selection), force_ignore} {}

  // Returns whether the phase ended early: by a fail-fast stop, or by a
  // signal (the channel's stop_signal() says which).
  IoResult<bool> run_sequential(ScenarioQueue& queue) {
    setup_.channel->reserve(2);
    while (!queue.empty()) {
      if (setup_.channel->stop_signal()) return true;
      const auto [id, entry] = queue.pop_front();
      if (auto e = setup_.form.on_test_begin(entry->desc)) return *e;
      auto handle = start_entry(setup_.options, setup_.force_ignore, id, share(entry), setup_.channel);
      std::optional<TestCompletion> completion = setup_.channel->receive_or_stop();
      if (!completion) return stopped_with(id, std::move(handle));
      join_worker(std::move(handle), *completion);
      const bool stop = is_fail_fast_stop(setup_.options, completion->outcome);
      if (auto e = setup_.events.finished(*completion)) return *e;
      if (stop) return true;
    }
    return false;
  }

  IoResult<bool> run_parallel(ScenarioQueue& queue, std::size_t workers) {
    setup_.channel->reserve(workers + 1);
    RunningTable running;
    const DetachOnExit detach{running};
    FifoQueue<Notice> notices;
    std::size_t pending = 0;
    // The next scenario's worker, made while the main thread joins and
    // reports the one before it; sent away if the phase ends first.
    std::optional<EarlyWorker> early;
    while (pending > 0 || !queue.empty()) {
      while (pending < workers && !queue.empty() && !setup_.channel->stop_signal()) {
        const auto [id, entry] = queue.pop_front();
        const auto deadline = Clock::now() + setup_.tuning.notice_time;
        if (auto e = setup_.form.on_test_begin(entry->desc)) return *e;
        if (early && early->id() == id)
          running.emplace(id, std::move(*early).start());
        else
          running.emplace(id, start_entry(setup_.options, setup_.force_ignore, id, share(entry), setup_.channel));
        early.reset();
        notices.push_back({id, deadline});
        ++pending;
      }
      std::optional<TestCompletion> completion;
      while (!completion) {
        if (notices.empty()) {
          completion = setup_.channel->receive_or_stop();
          if (!completion) return report_stopped(running);
          break;
        }
        completion = setup_.channel->receive_until(notices.front().deadline);
        if (!completion && setup_.channel->stop_signal()) return report_stopped(running);
        const auto now = Clock::now();
        while (!notices.empty() && notices.front().deadline <= now) {
          const Notice notice = std::move(notices.front());
          notices.pop_front();
          if (running.contains(notice.id))
            if (auto e = setup_.form.on_test_long_running(descriptor(notice.id))) return *e;
        }
      }
      std::optional<WorkerHandle> handle = running.take(completion->id);
      // A finished scenario gets no notice: its entry need not wait in front
      // for its deadline (at 60 seconds, a long run would keep them all).
      while (!notices.empty() && !running.contains(notices.front().id)) notices.pop_front();
      if (!queue.empty() && !setup_.channel->stop_signal()) {
        const auto [id, entry] = queue.front();
        if (auto made = EarlyWorker::make(setup_.options, setup_.force_ignore, id, share(entry), setup_.channel))
          early.emplace(std::move(*made));
      }
      join_worker(std::move(handle), *completion);
      const bool stop = is_fail_fast_stop(setup_.options, completion->outcome);
      if (auto e = setup_.events.finished(*completion)) return *e;
      --pending;
      if (stop) return true;
    }
    return false;
  }

  IoResult<bool> run_reusing_threads(ScenarioQueue& queue, std::size_t workers) {
    auto phase = std::make_shared<FedPhase>(setup_, queue, workers > 1);
    return phase->run(workers, phase);
  }

  IoStatus run_benchmarks(const std::vector<QueueEntry>& benches) {
    for (const auto& [id, entry] : benches) {
      if (setup_.channel->stop_signal()) return std::nullopt;
      SCENARIO_TRY(setup_.form.on_test_begin(entry->desc));
      auto handle = start_entry(setup_.options, false, id, share(entry), setup_.channel);
      std::optional<TestCompletion> completion = setup_.channel->receive_or_stop();
      if (!completion) {
        const IoResult<bool> stopped = stopped_with(id, std::move(handle));
        if (!stopped.ok()) return stopped.error();
        return std::nullopt;
      }
      join_worker(std::move(handle), *completion);
      SCENARIO_TRY(setup_.events.finished(*completion));
    }
    return std::nullopt;
  }

  const ChannelHandle& channel() const { return setup_.channel; }

 private:
  IoResult<bool> stopped_with(TestId id, std::optional<WorkerHandle> handle) {
    leave_behind(handle);
    if (auto e = report_still_running(id, handle)) return *e;
    return true;
  }

  // A signal stopped the run, and every completion that came before it is
  // reported: every scenario still running is reported as failed with what
  // it printed so far. Their workers are left behind.
  IoResult<bool> report_stopped(RunningTable& running) {
    std::vector<std::pair<TestId, const std::optional<WorkerHandle>*>> still_running;
    for (const auto& [id, handle] : running) still_running.emplace_back(id, &handle);
    std::sort(still_running.begin(), still_running.end());
    for (const auto& [id, handle] : still_running)
      if (auto e = report_still_running(id, *handle)) return *e;
    return true;
  }

  IoStatus report_still_running(TestId id, const std::optional<WorkerHandle>& handle) {
    return report_stopped_scenario(setup_.events, *setup_.channel, id, descriptor(id), handle ? handle->state.get() : nullptr);
  }

  // The numbering walks the selection in order, so an id is its position.
  const TestDescriptor& descriptor(TestId id) const { return (*setup_.selection)[id].desc; }

  // Workers keep the selection alive, also after a run they outlive.
  std::shared_ptr<const RegisteredScenario> share(const RegisteredScenario* entry) const {
    return {setup_.selection, entry};
  }

  PhaseSetup setup_;
};

}  // namespace

std::uint64_t seed_from_wall_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) fatal_error("Failed to get system time: the clock is set before 1970-01-01");
  // Unsigned, so the product keeps its low 64 bits.
  return static_cast<std::uint64_t>(seconds) * 1'000'000'000u + static_cast<std::uint64_t>(nanoseconds);
}

std::vector<RegisteredScenario> select_entries(const RunOptions& options,
                                               const std::vector<RegisteredScenario>& entries) {
  return select_entries(options, std::vector<RegisteredScenario>(entries));
}

std::vector<RegisteredScenario> select_entries(const RunOptions& options, std::vector<RegisteredScenario>&& entries) {
  const NameSelection names(options.filters, options.skip, options.exact);
  std::erase_if(entries, [&](const RegisteredScenario& e) { return !is_selected(options, names, e.desc); });
  for (auto& e : entries) apply_ignored_mode(options, e.desc);
  return std::move(entries);
}

void shuffle_entries(std::uint64_t seed, std::vector<QueueEntry>& queue) {
  const std::size_t n = queue.size();
  SipHasher13 names;
  names.write_u64(n);
  for (const auto& [id, entry] : queue) {
    names.write_u64(2);
    names.write(entry->desc.name);
    names.write_u8(0xFF);
    names.write_u64(static_cast<std::uint64_t>(entry->desc.padding));
  }
  const std::uint64_t names_hash = names.finish();
  std::uint64_t s = seed;
  for (std::size_t i = 0; i < n; ++i) {
    SipHasher13 h;
    h.write_u64(s);
    h.write_u64(names_hash);
    s = h.finish();
    const std::size_t j = i + static_cast<std::size_t>(s % (n - i));
    std::swap(queue[i], queue[j]);
  }
}

namespace {

// The run until its report has ended; the report form and its files are
// closed when it returns.
IoResult<bool> run_to_report_end(const RunOptions& options, std::vector<RegisteredScenario> entries,
                                 const RunTuning& tuning, const Environment& env) {
  const std::optional<Shard> shard = read_shard(env);
  const std::size_t workers = options.test_threads ? *options.test_threads : default_worker_count(env);
  const std::size_t width = name_column_width(entries);
  std::unique_ptr<ReportFormatter> form =
      tuning.make_form ? tuning.make_form(options, workers, width) : make_run_form(options, workers, width);

  RunState state;
  if (options.logfile) {
    auto log = LogFile::create(*options.logfile);
    if (!log.ok()) return log.error();
    state.log_file = std::move(log.value());
  }
  if (auto e = add_xml_output_file(form, env)) return *e;
  if (auto e = add_json_stream_file(form, env, shard)) return *e;
  add_warnings_file(form, env);
  if (auto e = touch_shard_status_file(env)) return *e;
  state.show_output = options.show_output;
  state.keep_successes = state.show_output && form->keeps_passing_outputs();
  // Ends before the state: the records let go of their kept areas after it.
  const KeptOutputsScope kept_outputs(state.keep_successes);
  const auto start = Clock::now();

  const std::size_t registered = entries.size();
  auto selection = std::make_shared<std::vector<RegisteredScenario>>(select_entries(options, std::move(entries)));
  std::vector<QueueEntry> scenarios;
  std::vector<QueueEntry> benches;
  TestId next_id = 0;
  for (auto& e : *selection) {
    if (!options.bench && e.entry.kind == EntryKind::Bench) e.entry.kind = EntryKind::BenchAsTest;
    const bool bench = is_bench_kind(e.entry.kind);
    e.desc.padding = bench ? NamePadding::OnRight : NamePadding::None;
    (bench ? benches : scenarios).emplace_back(next_id++, &e);
  }
  keep_shard(shard, scenarios);
  keep_shard(shard, benches);

  state.filtered_out = registered - (scenarios.size() + benches.size());
  const std::optional<std::uint64_t> seed = run_seed(options);
  state.total = scenarios.size() + benches.size();
  if (state.keep_successes) state.successes.reserve(state.total);  // no copies while it grows
  if (auto e = form->on_run_begin(state.total, seed)) return *e;
  const std::size_t run_workers = options.test_threads ? *options.test_threads : default_worker_count(env);
  if (seed) shuffle_entries(*seed, scenarios);

  RunEvents events(*form, state);
  ScenarioPhase phase(options, tuning, *form, events, selection, !options.run_tests);
  // A run of one scenario, whose whole time is mostly its start-up, starts
  // no thread for the stop signals: their handler requests the stop itself.
  // A longer run, where a thread start is nothing beside it, keeps the
  // watcher thread.
  std::optional<StopSignalWatch> watch;
  if (scenarios.size() + benches.size() <= 1)
    watch.emplace(HandlerSafeStop{[](void* channel, int signal) noexcept {
                                    static_cast<CompletionChannel*>(channel)->request_stop(signal);
                                  },
                                  phase.channel().get()});
  else
    watch.emplace([channel = phase.channel()](int signal) { channel->request_stop(signal); });
  ScenarioQueue queue(scenarios);
  IoResult<bool> stopped = options.reuse_threads.value_or(false) ? phase.run_reusing_threads(queue, run_workers)
                           : run_workers == 1                     ? phase.run_sequential(queue)
                                                                  : phase.run_parallel(queue, run_workers);
  if (!stopped.ok()) return stopped.error();
  if (!stopped.value() && options.bench)
    if (auto e = phase.run_benchmarks(benches)) return *e;

  state.exec_time = std::chrono::duration_cast<Duration>(Clock::now() - start);
  state.late_failures = take_late_failures();
  return form->on_run_end(state);
}

}  // namespace

IoResult<bool> execute_run(const RunOptions& options, std::vector<RegisteredScenario> entries,
                           const RunTuning& tuning, const Environment& env) {
  PrematureExitMark mark(env);
  if (auto e = mark.create()) return *e;
  RunOptions run_options = options;
  if (!run_options.reuse_threads) run_options.reuse_threads = reuse_threads_setting(env);
  IoResult<bool> result = run_to_report_end(run_options, std::move(entries), tuning, env);
  // Whether or not the report saw the signal, the caller sees death by it
  // (and the premature-exit mark stays).
  if (const std::optional<int> signal = stop_signal_received()) end_by_signal(*signal);
  return result;
}

}  // namespace scenario
