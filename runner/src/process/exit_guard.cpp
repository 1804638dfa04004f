#include "process/exit_guard.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "process/crash_report.hpp"
#include "process/last_words.hpp"
#include "process/running_scenarios.hpp"

namespace scenario {
namespace {

std::atomic<bool> g_in_progress{false};
std::atomic<bool> g_failed{false};
std::atomic<long> g_main_thread{0};

long this_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

std::string exit_line(const std::vector<std::string>& running) {
  if (running.empty()) return "error: the process was asked to exit before the run ended\n";
  std::string line = "error: the process was asked to exit while scenarios were running: ";
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (i > 0) line += ", ";
    line += running[i];
  }
  return line + "\n";
}

void on_exit_during_run() {
  const std::vector<std::string> running = running_scenario_names();
  if (running.empty() && !g_in_progress) {
    if (g_failed && this_thread_id() != g_main_thread) std::_Exit(101);
    return;
  }
  std::cout.flush();
  std::fflush(nullptr);
  // Both kept until the process ends, as the terminate wrapper keeps them.
  (void)failure_report_lock().try_lock_for(std::chrono::seconds(1));
  (void)stdout_lock().try_lock_for(std::chrono::seconds(1));
  mark_last_words_written();
  ScenarioOnThread scenario;
  if (find_scenario_on_this_thread(scenario)) write_last_words(scenario, "asked the process to exit", -1);
  (void)write_to_fd(2, exit_line(running));
  std::_Exit(101);
}

}  // namespace

ExitGuard::ExitGuard() {
  static const bool registered = [] {
    g_main_thread = this_thread_id();
    std::atexit(&on_exit_during_run);
    std::at_quick_exit(&on_exit_during_run);
    return true;
  }();
  (void)registered;
  g_in_progress = true;
}

ExitGuard::~ExitGuard() { g_in_progress = false; }

void note_failed_run() noexcept { g_failed = true; }

}  // namespace scenario
