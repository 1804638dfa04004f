#pragma once
// The texts that the pretty and terse console forms write alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_output.hpp"
#include "report/formatter.hpp"

namespace scenario {

// The run flow announces a scenario once it has run this long.
inline constexpr unsigned kLongRunningNoticeSeconds = 60;

// "1 test", "0 tests", "2 benchmarks".
std::string counted(std::size_t n, std::string_view singular);

std::string listed_entry_text(const TestDescriptor& desc, std::string_view kind_word);
std::string run_begin_text(std::size_t count, std::optional<std::uint64_t> seed);
std::string long_running_text(const TestDescriptor& desc);
std::string merged_times_text(double total_seconds, double compilation_seconds);

// "\n{title}:\n", the captured output blocks in arrival order, the title
// again, then the names sorted by bytes.
IoStatus emit_result_section(ConsoleOutput& out, const std::vector<RunRecord>& list, std::string_view title);

// "\ntest result: ok. ... finished in 0.00s\n\n".
IoStatus emit_run_summary(ConsoleOutput& out, bool color_enabled, const RunState& state);

}  // namespace scenario
