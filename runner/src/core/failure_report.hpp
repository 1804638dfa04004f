#pragma once
// The process-wide lock under which failure reports are written, so reports
// raised on different threads never interleave.

#include <mutex>

namespace scenario {
std::timed_mutex& failure_report_lock();
// In a forked child, where the thread that held it does not exist: free.
void renew_failure_report_lock() noexcept;
}  // namespace scenario
