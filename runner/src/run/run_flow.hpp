#pragma once
// One run from start to end: report form and log, selection, numbering,
// optional shuffle, sequential or parallel execution, counting, the end.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "core/io_result.hpp"
#include "report/formatter.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

// The selected entries in registration order; may clear `ignore` flags.
std::vector<RegisteredScenario> select_entries(const RunOptions& options,
                                               const std::vector<RegisteredScenario>& entries);
// The same, in the entries' own storage.
std::vector<RegisteredScenario> select_entries(const RunOptions& options, std::vector<RegisteredScenario>&& entries);

// The shuffle seed of a wall-clock time: seconds × 10^9 + nanoseconds, in its
// low 64 bits. A time before 1970 is a fatal error.
std::uint64_t seed_from_wall_clock(std::int64_t seconds, std::int64_t nanoseconds);

void shuffle_entries(std::uint64_t seed, std::vector<std::pair<TestId, const RegisteredScenario*>>& queue);

// The settings of the run flow that a test may change; the product keeps the
// fixed 60-second notice time.
struct RunTuning {
  std::chrono::nanoseconds notice_time = std::chrono::seconds(60);
  // Builds the report form; default: from the format setting.
  std::function<std::unique_ptr<ReportFormatter>(const RunOptions&, std::size_t worker_count,
                                                 std::size_t name_column_width)>
      make_form;
};

IoResult<bool> execute_run(const RunOptions& options, std::vector<RegisteredScenario> entries,
                           const RunTuning& tuning = {}, const Environment& env = process_environment());

// Lists the selected entries instead of running them.
IoStatus list_entries(const RunOptions& options, const std::vector<RegisteredScenario>& entries,
                      const Environment& env = process_environment());

}  // namespace scenario
