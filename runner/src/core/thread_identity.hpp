#pragma once
// The runner's own name and the operating system's id of the calling thread.

#include <cstdint>
#include <string>

namespace scenario {

// Gives the calling thread its name (and the OS a shortened copy of it).
void set_current_thread_name(const std::string& name);
void clear_current_thread_name();
std::uint64_t current_os_thread_id();

}  // namespace scenario
