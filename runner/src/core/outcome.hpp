#pragma once
// How one entry ended, as the run flow, the report forms and the run log
// see it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace scenario {

using Duration = std::chrono::nanoseconds;

using TestId = std::size_t;

// Nanoseconds per iteration, and throughput in whole MB/s (0: none measured).
struct BenchSummary {
  double sum = 0, min = 0, max = 0, mean = 0, median = 0;
  std::uint64_t mib_per_second = 0;
};

// A failure on a thread a scenario started, noted after that scenario's
// result was sent (see take_late_failures): it fails the run on its own.
struct LateFailure {
  std::string scenario;  // the scenario that started the thread
  std::string thread;    // "'NAME' (ID)"
  std::string message;
};

// What names a late failure in every form: "thread T, started by scenario
// S, failed after S had ended: M".
inline std::string late_failure_text(const LateFailure& failure) {
  std::string text = "thread ";
  text.append(failure.thread).append(", started by scenario ").append(failure.scenario);
  text.append(", failed after ").append(failure.scenario).append(" had ended: ").append(failure.message);
  return text;
}

struct OutcomeOk {};
struct OutcomeFailed {};
struct OutcomeFailedWithMessage {
  std::string message;
};
struct OutcomeIgnored {};
struct OutcomeBench {
  BenchSummary summary;
};
struct OutcomeTimeLimitExceeded {};
using TestOutcome = std::variant<OutcomeOk, OutcomeFailed, OutcomeFailedWithMessage, OutcomeIgnored, OutcomeBench,
                                 OutcomeTimeLimitExceeded>;

}  // namespace scenario
