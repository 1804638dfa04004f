#pragma once
// The process-wide lock under which failure reports are written, so reports
// raised on different threads never interleave.

#include <mutex>

namespace scenario {
std::timed_mutex& failure_report_lock();
}  // namespace scenario
