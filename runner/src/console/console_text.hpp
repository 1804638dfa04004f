/*
 * Keeps the wording of headings, times and benchmark figures the same across report forms. The
 * emit functions write to a ConsoleOutput and return its error, while the format functions return
 * text for the caller to place.
 */
#pragma once
// Texts shared by the console report forms, and the run log lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console_output.hpp"
#include "console/log_file.hpp"
#include "core/outcome.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

// Whole seconds and the rest are converted apart; dividing by 1e9 needs nanosecond ticks. 1.5 s
// gives 1 + 500000000 / 1e9.
inline double to_seconds(Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(s.count()) + static_cast<double>((d - s).count()) / 1e9;
}

IoStatus emit_plain(ConsoleOutput& out, std::string_view text);
IoStatus emit_colored(ConsoleOutput& out, bool color_enabled, std::string_view word, std::uint32_t color);

std::string padded_display_name(const TestDescriptor& desc, std::size_t width);
// Empty for an ordinary scenario and for an ignored one.
std::optional<std::string_view> mode_label(const TestDescriptor& desc);
IoStatus emit_test_heading(ConsoleOutput& out, const TestDescriptor& desc, std::size_t width);

std::string format_exec_time(Duration d);   // "0.003s"
std::string format_suite_time(Duration d);  // "0.00s"
std::string format_thousands(double n);     // "1,234,567.89"
std::string format_bench_samples(const BenchSummary& s);

// Both do nothing without a log file.
IoStatus log_test_result(LogFile* log, const TestDescriptor& desc, const TestOutcome& outcome,
                         std::optional<Duration> exec_time);
IoStatus log_listed_test(LogFile* log, std::string_view kind_word, const TestDescriptor& desc);

}  // namespace scenario
