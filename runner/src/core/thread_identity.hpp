#pragma once
// The runner's own name and the operating system's id of the calling thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace scenario {

// Gives the calling thread its name (and the OS a shortened copy of it).
// The name is viewed, not copied: it must outlive the thread's use of it, as
// a scenario's descriptor outlives its worker. Nothing is allocated, so a
// worker that allocates nothing else builds no malloc cache of its own.
void set_current_thread_name(std::string_view name);
void clear_current_thread_name();
std::uint64_t current_os_thread_id();

}  // namespace scenario
