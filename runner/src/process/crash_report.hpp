#pragma once
// Fatal signals in the middle of a run (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, and SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM,
// SIGPROF where the program left them at their default, which ends the
// process): before the process dies, the ending path writes the captured
// output and the line that names the scenario and the signal. Then the
// signal goes on to the disposition in force before the run, so the
// process still dies by it (or a sanitizer's handler reports it).

#include <cstddef>
#include <memory>

#include <signal.h>

namespace scenario {

// Its own stack for the calling thread's signal handlers, so a scenario
// that overflows its stack still gets its report. Installed from
// construction to destruction.
class AltSignalStack {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  using Memory = std::unique_ptr<char[]>;
  static Memory make_memory() { return std::make_unique_for_overwrite<char[]>(kSize); }

  AltSignalStack();
  // On memory of kSize bytes the caller keeps until this ends.
  explicit AltSignalStack(char* memory);
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  Memory owned_;
  stack_t previous_{};
  bool installed_ = false;
};

// The crash handlers, from construction to destruction (on the main thread,
// which gets its own alternate stack for the scenarios it runs itself).
class CrashReports {
 public:
  CrashReports();
  ~CrashReports();
  CrashReports(const CrashReports&) = delete;
  CrashReports& operator=(const CrashReports&) = delete;

 private:
  AltSignalStack main_stack_;
};

// In a forked child: the dispositions in force before the run, again.
void crash_reports_step_aside() noexcept;

}  // namespace scenario
