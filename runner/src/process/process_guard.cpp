#include "process/process_guard.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/capture.hpp"
#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "core/scenario_context.hpp"
#include "process/last_words.hpp"
#include "process/standard_descriptors.hpp"
#include "process/stop_signals.hpp"

namespace scenario {
namespace {

std::terminate_handler g_previous_terminate = nullptr;

// A failure that cannot unwind: the current scenario's captured output
// reaches standard output before the process ends.
void terminate_with_captured_output() {
  if (!in_runner_process()) {
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
  }
  // Both held until the process ends, so no other output follows or
  // interleaves with what this scenario printed. A lock this thread already
  // holds is given up on after a moment.
  (void)failure_report_lock().try_lock_for(std::chrono::seconds(1));
  // What this thread still prints (the previous handler may print) must not
  // wait for the lock it now holds for good.
  if (stdout_lock().try_lock_for(std::chrono::seconds(1))) own_stdout_until_exit();
  mark_last_words_written();
  if (const CaptureHandle capture = current_capture()) {
    set_current_capture(nullptr);
    const std::string bytes = capture->contents();
    if (!bytes.empty()) (void)write_to_fd(1, bytes);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// The forking thread alone lives on in a child, which is not the run: the
// runner steps aside at once, so the child behaves as in a plain program.
// Its output goes to the real descriptors, not into a capture nobody reads,
// and the locks that threads of the parent held are free.
void on_fork_child() {
  crash_reports_step_aside();
  stop_signals_step_aside();
  sigpipe_step_aside();
  renew_stdout_lock();
  renew_failure_report_lock();
  set_current_scenario_context(nullptr);
  give_back_c_streams_in_child();
}

}  // namespace

ProcessGuard::ProcessGuard(ProcessGuardSettings settings) {
  static const bool fork_handler = [] { return ::pthread_atfork(nullptr, nullptr, &on_fork_child) == 0; }();
  (void)fork_handler;
  set_last_words_json(settings.json);
  if (settings.captured) {
    g_previous_terminate = std::set_terminate(&terminate_with_captured_output);
    terminate_installed_ = true;
  }
}

ProcessGuard::~ProcessGuard() {
  if (terminate_installed_) {
    if (g_previous_terminate) std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
  }
}

void ProcessGuard::note_failed_run() noexcept { scenario::note_failed_run(); }

}  // namespace scenario
