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
bool last_words_json() noexcept;

// A file that holds the run's JSON event stream beside the report (Bazel's
// undeclared outputs): the last words' events go there too, while `fd`
// names the file it names now. Forgotten before the file is closed.
void keep_json_record(int fd) noexcept;
void forget_json_record() noexcept;

// Standard output's lock could not be had: another thread may be in the
// middle of a line, so the first bytes written there start a new one.
void start_last_words_on_a_fresh_line() noexcept;

// Writes to one descriptor through a fixed buffer; JSON string contents go
// through the JSON form's own escaping. One writer at a time (the ending
// path makes sure), so its memory can be static.
class FixedWriter {
 public:
  explicit FixedWriter(int fd) noexcept : fd_(fd) {}
  ~FixedWriter() { flush(); }
  FixedWriter(const FixedWriter&) = delete;
  FixedWriter& operator=(const FixedWriter&) = delete;

  void text(std::string_view bytes) noexcept;
  void json_text(std::string_view bytes) noexcept;
  void flush() noexcept;

 private:
  int fd_;
  std::size_t used_ = 0;
};

// Writes the scenario's captured output (when its buffer can be read at
// once) to standard output, and says `what` happened to it ("crashed with
// signal SIGSEGV"): in the JSON form as one failed test event with `what`
// as its message, otherwise as the line "error: scenario NAME {what}" on
// `line_fd` (none when it is negative). `what` comes in parts. The JSON
// record, if one is kept, gets the event in every form.
void write_last_words(const ScenarioOnThread& scenario, std::initializer_list<std::string_view> what,
                      int line_fd) noexcept;

// The JSON record's event alone, for an ending the console forms name only
// in the line on standard error.
void write_json_record(const ScenarioOnThread& scenario, std::initializer_list<std::string_view> what) noexcept;

// Writes `parts` in order to `fd` through a fixed buffer.
void write_text(int fd, std::initializer_list<std::string_view> parts) noexcept;

}  // namespace scenario
