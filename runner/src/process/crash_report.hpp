#pragma once
// Fatal signals in the middle of a run (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, and SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM,
// SIGPROF where the program left them at their default, which ends the
// process): before the process dies, the ending path writes the captured
// output and the line that names the scenario and the signal. Then the
// signal goes on to the disposition in force before the run, so the
// process still dies by it (or a sanitizer's handler reports it).

#include "core/alt_signal_stack.hpp"

namespace scenario {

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

// The fault signals, unblocked on the calling thread: the system delivers
// a fault even while its signal is blocked, but then kills the process
// without running the handler, so no report would name the scenario. For a
// reused thread, whose mask one scenario may have filled for the next.
void unblock_fault_signals_in_this_thread() noexcept;

// In a forked child: the dispositions in force before the run, again.
void crash_reports_step_aside() noexcept;

}  // namespace scenario
