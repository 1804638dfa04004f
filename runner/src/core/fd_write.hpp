#pragma once
// Writing to the process's file descriptors, and the lock that keeps whole
// pieces of standard output together.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/io_result.hpp"

namespace scenario {

// Writes every byte, resuming after interruptions and partial writes, and
// waiting while a non-blocking descriptor is full.
IoStatus write_to_fd(int fd, std::string_view bytes);

// Held around every write to standard output; a process that ends on a
// failure that cannot unwind keeps it, so nothing follows its last words.
std::timed_mutex& stdout_lock();

// Removes a SIGPIPE left pending by a failed write of this thread, so that
// unblocking the signal later cannot deliver it.
void discard_pending_sigpipe();

// In a forked child, where the thread that held it does not exist: free.
void renew_stdout_lock() noexcept;

// The runner's own copies of standard output and error (close-on-exec),
// made once at the start, which its reports go through: what a scenario
// does to descriptors 1 and 2 cannot move the report. Before each use a
// copy is checked to name the file it named (device and inode): one closed
// or replaced under the runner is a write error, never a report into a
// stranger's file. (Between two writes with no scenario code run in
// between, the second takes the first one's check.)
void keep_report_descriptors() noexcept;
// The copy of standard output (1) or error (2); the descriptor itself
// before the copies are made or where no copy could be made.
int report_fd(int standard) noexcept;
// Whether the copy still names the file it named. A copy that passed is
// not looked at again until scenario code may have run since (see
// core/scenario_activity.hpp).
IoStatus check_report_fd(int standard);
// The same without an error to build (async-signal-safe).
bool report_fd_intact(int standard) noexcept;
// Where the runner's own error lines go: the copy of standard error while
// it is intact, else descriptor 2 itself.
int error_line_fd() noexcept;

// Whether the last write to the report's standard output left it inside a
// line, or one is under way (async-signal-safe).
bool stdout_may_be_mid_line() noexcept;

// How many bytes have gone to the report's standard output so far: the
// last words wait for the output lock while this grows (async-signal-safe).
std::uint64_t stdout_bytes_written() noexcept;

// A write to standard output under stdout_lock().
IoStatus write_to_stdout(std::string_view bytes);

}  // namespace scenario
