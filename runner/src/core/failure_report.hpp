#pragma once
// The process-wide lock under which failure reports are written, so reports
// raised on different threads never interleave.

#include <mutex>
#include <string_view>

namespace scenario {
std::timed_mutex& failure_report_lock();
// In a forked child, where the thread that held it does not exist: free.
void renew_failure_report_lock() noexcept;

// The failure report for `message` at `place`, a position already written
// out ("file:line:column", or "file:line" where no column is known).
void write_failure_report_at(std::string_view message, std::string_view place);

// Reads SCENARIO_BACKTRACE, once: at the start, so that a scenario that sets
// or removes it changes no later report.
void read_backtrace_setting();
}  // namespace scenario
