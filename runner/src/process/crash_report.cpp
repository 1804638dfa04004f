#include "process/crash_report.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "process/exit_guard.hpp"
#include "process/last_words.hpp"
#include "process/running_scenarios.hpp"

namespace scenario {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct sigaction g_previous[std::size(kFatalSignals)];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_last_words_claimed{false};
std::atomic<bool> g_last_words_done{false};

const struct sigaction* previous_action(int signal) {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == signal) return &g_previous[i];
  return nullptr;
}

constexpr timespec kPause{0, 1'000'000};

// Waits a second at most: the lock may be held for good by a thread that
// died holding it, or by this very thread.
template <class Lock>
void take_briefly(Lock& lock) noexcept {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (lock.try_lock()) return;
    ::nanosleep(&kPause, nullptr);
  }
}

void report_crash(int signal) noexcept {
  // Kept until the process ends, so nothing follows the report.
  take_briefly(failure_report_lock());
  take_briefly(stdout_lock());
  const char* name = signal_name(signal);
  ScenarioOnThread scenario;
  if (find_scenario_on_this_thread(scenario)) {
    char what[64] = "crashed with signal ";
    std::strncat(what, name, sizeof what - std::strlen(what) - 1);
    write_last_words(scenario, what, 1);
  } else {
    write_text(2, {"error: the process crashed with signal ", name, " outside any running scenario\n"});
  }
}

// Another thread writes the report: give it time to end the process.
void wait_for_report() noexcept {
  for (int attempt = 0; attempt < 5000 && !g_last_words_done; ++attempt) ::nanosleep(&kPause, nullptr);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // A child that no fork handler reached (vfork, clone) reports nothing.
  if (!in_runner_process()) {
  } else if (!g_last_words_claimed.exchange(true)) {
    report_crash(signal);
    g_last_words_done = true;
  } else {
    wait_for_report();
  }
  // The disposition in force before the run takes the signal: a fault
  // happens again when the handler returns, a sent signal is sent again.
  struct sigaction next = *previous_action(signal);
  if (next.sa_handler == SIG_IGN) next.sa_handler = SIG_DFL;
  ::sigaction(signal, &next, nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
  errno = saved_errno;
}

}  // namespace

AltSignalStack::AltSignalStack() : owned_(make_memory()) {
  stack_t stack{};
  stack.ss_sp = owned_.get();
  stack.ss_size = kSize;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AltSignalStack::AltSignalStack(char* memory) {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AltSignalStack::~AltSignalStack() {
  if (!installed_) return;
  if (previous_.ss_flags & SS_DISABLE) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  } else {
    ::sigaltstack(&previous_, nullptr);
  }
}

CrashReports::CrashReports() {
  // Made now: their first use allocates, which a handler must not do.
  (void)failure_report_lock();
  (void)stdout_lock();
  (void)running_scenario_names();
  g_last_words_claimed = false;
  g_last_words_done = false;
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
  g_installed = true;
}

CrashReports::~CrashReports() { crash_reports_step_aside(); }

void crash_reports_step_aside() noexcept {
  if (!g_installed.exchange(false)) return;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
}

void mark_last_words_written() noexcept {
  g_last_words_claimed = true;
  g_last_words_done = true;
}

bool last_words_written() noexcept { return g_last_words_done; }

}  // namespace scenario
