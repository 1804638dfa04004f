#pragma once
// With a machine-readable report on standard output (JSON, JUnit), the
// report must be its only writer: descriptor 1 points at a pipe of the
// runner's for the run, and a thread of the runner drains it. What arrives
// goes into the capture of the scenario running at that moment when
// exactly one runs; otherwise to standard error, after a line naming the
// scenarios that were running. The report itself goes through the runner's
// own copy of standard output (core/fd_write.hpp). Children a scenario
// starts inherit the pipe, not the report.

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace scenario {

class StdoutPipe {
 public:
  // Points descriptor 1 at the pipe; does nothing if no copy of standard
  // output was kept or no pipe or thread can be had.
  StdoutPipe();
  // Descriptor 1 as it was, what is left in the pipe drained.
  ~StdoutPipe();
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;

 private:
  void drain();

  int read_fd_ = -1;
  ino_t read_inode_ = 0;
  ino_t stop_inode_ = 0;
  int stop_fd_[2] = {-1, -1};
  std::thread drainer_;
};

// For a scenario about to end: waits (a moment at most) until what its
// programs wrote to descriptor 1 has reached its capture.
void settle_stdout_pipe() noexcept;

// Whether a run in a console form (pretty, terse) with captured output
// routes descriptor 1 through the pipe too: off (see docs/performance.md
// for why). Turned on only by the benchmark that measures what it would
// cost them, before the run.
void set_console_forms_use_stdout_pipe(bool on) noexcept;
bool console_forms_use_stdout_pipe() noexcept;

}  // namespace scenario
