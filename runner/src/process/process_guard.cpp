#include "process/process_guard.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/capture.hpp"
#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "core/scenario_context.hpp"
#include "process/end_mid_run.hpp"
#include "process/last_words.hpp"
#include "process/standard_descriptors.hpp"
#include "process/stop_signals.hpp"

namespace scenario {
namespace {

std::terminate_handler g_previous_terminate = nullptr;

// A failure that cannot unwind: the ending path writes the current
// scenario's captured output in the report's form, and its naming line.
void terminate_with_captured_output() {
  if (in_runner_process()) end_mid_run({.kind = Ending::Kind::Terminate});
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

std::terminate_handler terminate_handler_before_run() noexcept { return g_previous_terminate; }

ProcessGuard::ProcessGuard(ProcessGuardSettings settings) {
  static const bool fork_handler = [] { return ::pthread_atfork(nullptr, nullptr, &on_fork_child) == 0; }();
  (void)fork_handler;
  set_last_words_json(settings.json);
  if (settings.stdout_pipe) stdout_pipe_.emplace();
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
