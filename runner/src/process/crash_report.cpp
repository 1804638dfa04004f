#include "process/crash_report.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "core/symbolizer.hpp"
#include "process/end_mid_run.hpp"
#include "process/exit_guard.hpp"
#include "process/running_scenarios.hpp"

namespace scenario {
namespace {

// Faults of the thread that takes them, always handled.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Handled only where the program left them at their default, which ends
// the process; one the program handles or ignores is left to it.
constexpr int kDeadlyByDefault[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::size_t kCount = std::size(kFaultSignals) + std::size(kDeadlyByDefault);

constexpr int signal_at(std::size_t i) {
  return i < std::size(kFaultSignals) ? kFaultSignals[i] : kDeadlyByDefault[i - std::size(kFaultSignals)];
}

// Made once: the set is the same for every scenario.
const sigset_t& fault_signal_set() noexcept {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (const int signal : kFaultSignals) sigaddset(&s, signal);
    return s;
  }();
  return set;
}

struct sigaction g_previous[kCount];
bool g_handled[kCount];
std::atomic<bool> g_installed{false};

std::size_t index_of(int signal) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (signal_at(i) == signal) return i;
  return 0;
}

bool is_fault(int signal) { return signal != SIGABRT && index_of(signal) < std::size(kFaultSignals); }

// Whether the signal says nothing about the thread that took it: sent to
// the process (kill, sigqueue), or, but for a fault, anything other than
// the thread's own raise.
bool sent_to_process(int signal, const siginfo_t* info) {
  if (info == nullptr) return false;
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE) return true;
  return !is_fault(signal) && signal != SIGABRT && info->si_code != SI_TKILL;
}

void on_fatal_signal(int signal, siginfo_t* info, void* ucontext) {
  const int saved_errno = errno;
  // A child that no fork handler reached (vfork, clone) reports nothing.
  if (in_runner_process())
    end_mid_run({.kind = Ending::Kind::Crash,
                 .signal = signal,
                 .sent_to_process = sent_to_process(signal, info),
                 .ucontext = ucontext});
  // The disposition in force before the run takes the signal: a fault
  // happens again when the handler returns, anything else is sent again.
  struct sigaction next = g_previous[index_of(signal)];
  if (next.sa_handler == SIG_IGN) next.sa_handler = SIG_DFL;
  ::sigaction(signal, &next, nullptr);
  if (!is_fault(signal) || info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

}  // namespace

CrashReports::CrashReports() {
  // Made now: their first use allocates, which a handler must not do.
  (void)failure_report_lock();
  (void)stdout_lock();
  (void)running_scenario_names();
  prepare_symbolizer();
  reset_last_words();
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kCount; ++i) {
    g_handled[i] = false;
    if (::sigaction(signal_at(i), nullptr, &g_previous[i]) != 0) continue;
    const bool at_default = !(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_DFL;
    if (i >= std::size(kFaultSignals) && !at_default) continue;
    g_handled[i] = ::sigaction(signal_at(i), &action, nullptr) == 0;
  }
  g_installed = true;
}

CrashReports::~CrashReports() { crash_reports_step_aside(); }

void unblock_fault_signals_in_this_thread() noexcept {
  (void)pthread_sigmask(SIG_UNBLOCK, &fault_signal_set(), nullptr);
}

void crash_reports_step_aside() noexcept {
  if (!g_installed.exchange(false)) return;
  for (std::size_t i = 0; i < kCount; ++i)
    if (g_handled[i]) ::sigaction(signal_at(i), &g_previous[i], nullptr);
}

}  // namespace scenario
