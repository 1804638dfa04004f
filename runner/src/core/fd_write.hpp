#pragma once
// Writing to the process's file descriptors, and the lock that keeps whole
// pieces of standard output together.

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

// A write to standard output under stdout_lock().
IoStatus write_to_stdout(std::string_view bytes);

}  // namespace scenario
