#pragma once
// The runner's thread facility. A thread started here begins with the output
// capture of the thread that starts it, so what a scenario's helper threads
// print lands in that scenario's captured output.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace scenario {

// Starts `body` on a new thread that inherits the caller's output capture
// (when the runner captures output) and has no name of its own.
std::thread spawn_thread(std::function<void()> body);

// The runner's name for the calling thread: the name it was given, "main" for
// the process's main thread, "<unnamed>" otherwise. Never cut short.
std::string current_thread_name();

}  // namespace scenario
