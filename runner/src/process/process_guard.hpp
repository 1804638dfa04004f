#pragma once
// The life of the process while a run is in progress, set up and taken
// down in one place: the exit guard (exit, quick_exit, _exit, _Exit, exec),
// the crash reports, the terminate handler and the forked child's stepping
// aside. The top level holds one for the run.

#include <exception>
#include <optional>

#include "process/crash_report.hpp"
#include "process/exit_guard.hpp"
#include "process/stdout_pipe.hpp"

namespace scenario {

struct ProcessGuardSettings {
  bool json = false;      // last words are JSON events
  bool captured = true;   // a failure that cannot unwind shows the captured output first
  bool stdout_pipe = false;  // descriptor 1 goes to a pipe of the runner's (a machine form on stdout)
};

class ProcessGuard {
 public:
  explicit ProcessGuard(ProcessGuardSettings settings);
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  // The run failed: see note_failed_run.
  void note_failed_run() noexcept;

 private:
  ExitGuard exit_guard_;
  CrashReports crash_reports_;
  std::optional<StdoutPipe> stdout_pipe_;
  bool terminate_installed_ = false;
};

}  // namespace scenario
