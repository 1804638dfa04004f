#pragma once
// exit(), quick_exit(), _exit(), _Exit() and the exec family in the middle
// of a run, from a scenario or any thread of the runner's process: the
// process ends with 101 after one line on standard error that names the
// scenarios still running (with standard output flushed first), never with
// the status a scenario chose, nor as another program, while the report is
// unfinished. A forked child is left alone: it exits and execs as in a plain
// program.

namespace scenario {

// The run is in progress from construction to destruction. The hooks stay
// registered for the rest of the process (they cannot be removed); outside
// a run they let every exit through, except that a thread other than the
// main one cannot turn a failed run's status into another.
class ExitGuard {
 public:
  ExitGuard();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
};

// The run failed: an exit from another thread while the main thread ends
// the process keeps status 101.
void note_failed_run() noexcept;

// The system's _exit, past the guard: for the runner's own endings.
[[noreturn]] void exit_now(int status) noexcept;

// True in the process the run started in; false in a child it forked.
bool in_runner_process() noexcept;

}  // namespace scenario
