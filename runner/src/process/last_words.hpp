#pragma once
// What the process writes when it ends in the middle of a run: the
// scenario's captured output and one line naming what happened. Built for
// signal handlers: no allocation, no lock, write(2) only.

#include <initializer_list>
#include <string_view>

#include "process/running_scenarios.hpp"

namespace scenario {

// "SIGSEGV" for SIGSEGV, and so on for the signals the run handles;
// "signal" for others.
const char* signal_name(int signal) noexcept;

// Where last words go and in which form: JSON runs get one test event line
// on standard output, the other forms the raw captured output.
void set_last_words_json(bool json) noexcept;

// Writes the scenario's captured output (when its buffer can be read at
// once) to standard output, and says `what` happened to it ("crashed with
// signal SIGSEGV"): in the JSON form as one failed test event with `what`
// as its message, otherwise as the line "error: scenario NAME {what}" on
// `line_fd` (none when it is negative).
void write_last_words(const ScenarioOnThread& scenario, std::string_view what, int line_fd) noexcept;

// Writes `parts` in order to `fd` through a fixed buffer.
void write_text(int fd, std::initializer_list<std::string_view> parts) noexcept;

}  // namespace scenario
