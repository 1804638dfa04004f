#pragma once
// What one running scenario shares with every thread it starts, directly or
// through threads of threads: its name and position, its capture, the first
// failure noted outside the scenario's own unwinding (a helper thread that
// failed, or a failure the scenario noted and went on), and whether its
// completion has been sent.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/capture.hpp"
#include "core/outcome.hpp"
#include "core/routed_stream.hpp"
#include "scenario/check.hpp"

namespace scenario {

// What a scenario ended with when it did not return success.
struct FailurePayload {
  std::optional<std::string> text;  // absent: the payload is not a text
  std::string type_name;            // for a payload that is not a text
};

struct NotedFailure {
  FailurePayload payload;
  bool on_helper_thread = false;  // noted by a thread other than the scenario's own
};

// What is left of a scenario once it is sealed.
struct SealedScenario {
  ByteBuffer output;
  std::optional<NotedFailure> failure;
};

class ScenarioContext {
 public:
  // `capture` is null when the run does not capture output. The calling
  // thread is the scenario's own. The name and the file name are viewed: a
  // scenario's descriptor outlives the run.
  ScenarioContext(std::string_view name, SourcePosition position, CaptureHandle capture);

  std::string_view name() const noexcept { return name_; }
  // Where the scenario is declared.
  SourcePosition position() const noexcept { return {file_, line_, column_}; }
  const CaptureHandle& capture() const noexcept { return capture_; }
  // Its stdout and stderr as C stdio and the C++ streams see them.
  RoutedStreams& streams() noexcept { return streams_; }

  // Keeps the first failure noted; later ones, and any after sealing, are
  // dropped (their reports are in the capture already). It counts as a
  // helper's when noted on a thread other than the scenario's own.
  void note_failure(FailurePayload payload);
  void note_failure(std::string message) { note_failure(FailurePayload{std::move(message), {}}); }
  bool has_failure() const;
  // A helper thread's failure, whichever thread hands it over.
  void note_helper_failure(FailurePayload payload);

  // A helper's failure handed to the thread that joins it: when it escapes
  // the scenario, its report is not written a second time.
  void note_rethrown(std::exception_ptr failure);
  bool was_rethrown(const std::exception_ptr& failure) const;

  // The scenario's completion is about to be sent: closes the capture and
  // takes its bytes and the noted failure. From here on what its threads
  // write or fail with is dropped at once.
  SealedScenario seal();
  bool sealed() const;
  // The same, without a lock: for a crash handler.
  bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }

  // A thread the scenario started holds the context (and its capture), and
  // may go on holding it after the scenario's worker ends. Only the threads
  // that hold a context can start such a thread, so once the worker is
  // joined, a context that was never shared is held by its owner alone.
  void mark_shared() noexcept { shared_.store(true, std::memory_order_relaxed); }
  bool shared() const noexcept { return shared_.load(std::memory_order_relaxed); }

  // Makes a context that was never shared, and whose scenario is sealed,
  // new for the next scenario, owned by the calling thread. Its capture, if
  // any, must be empty and open again.
  void reuse(std::string_view name, SourcePosition position, CaptureHandle capture);

 private:
  std::string_view name_;
  std::string_view file_;
  std::uint32_t line_;
  std::uint32_t column_;
  CaptureHandle capture_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::optional<NotedFailure> failure_;
  std::exception_ptr rethrown_;
  bool sealed_ = false;
  std::atomic<bool> shared_{false};
  std::atomic<bool> ended_{false};
  RoutedStreams streams_;
  // Reset by the seal and untouched since.
  bool streams_reset_ = false;

  void keep_first(FailurePayload payload, bool on_helper_thread);
};

using ScenarioContextHandle = std::shared_ptr<ScenarioContext>;

namespace detail {
// Counts itself out when it ends, whichever way its thread ends.
struct ContextSlot {
  std::shared_ptr<ScenarioContext> context;
  ContextSlot() = default;
  ContextSlot(const ContextSlot&) = delete;
  ContextSlot& operator=(const ContextSlot&) = delete;
  ~ContextSlot();
};
}  // namespace detail

// While it lives, the calling thread's context and capture are kept in it
// instead of in thread_locals with destructors, which would cost the thread
// registrations at its exit. For a thread whose whole work runs inside it
// (a worker); what it holds is released when it ends, also by unwinding.
class ContextSlotScope {
 public:
  ContextSlotScope() noexcept;
  ~ContextSlotScope();
  ContextSlotScope(const ContextSlotScope&) = delete;
  ContextSlotScope& operator=(const ContextSlotScope&) = delete;

 private:
  CaptureSlotScope capture_;
  detail::ContextSlot slot_;
  detail::ContextSlot* previous_;
};

// The context of the scenario the calling thread works for; null outside
// any scenario.
ScenarioContextHandle current_scenario_context();
// The same without taking a share of it, for the output path: valid while
// the calling thread holds it.
ScenarioContext* current_scenario_context_pointer() noexcept;
// Also makes the context's capture the calling thread's (none for null).
void set_current_scenario_context(ScenarioContextHandle context);

// The runner defines pthread_create itself (here, in the one file every run
// links, not in a file of its own that an archive might leave out) and
// forwards to the next definition: the C library's, or that of a sanitizer
// or preloaded library. So every thread a scenario starts, through
// std::thread, std::jthread, std::async or any library, begins with the
// scenario's context before it runs any code of its own, and a failure that
// escapes it is noted in the context instead of ending the process. Threads
// started outside any scenario are created untouched.
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
// The definition pthread_create forwards to; null if none could be found.
ThreadCreateFn next_thread_create();

// A failure on a thread a scenario started, noted after that scenario's
// result was sent: no scenario's result can take it any more, so it fails
// the run on its own.
// (LateFailure is in core/outcome.hpp.)
// The late failures noted since the last call, in the order they came.
std::vector<LateFailure> take_late_failures();
// Whether any was ever noted in this process.
bool any_late_failure() noexcept;

// How many threads hold a scenario's context right now: workers while they
// run a scenario, and every thread a scenario started until it ends.
std::size_t threads_in_scenarios();

}  // namespace scenario
