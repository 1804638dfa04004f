#include "process/exit_guard.hpp"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "process/end_mid_run.hpp"
#include "process/running_scenarios.hpp"

extern "C" void __interceptor__exit(int) __attribute__((weak));

namespace scenario {
namespace {

std::atomic<bool> g_in_progress{false};
std::atomic<bool> g_failed{false};
std::atomic<long> g_main_thread{0};
std::atomic<pid_t> g_runner_pid{0};

long this_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

using ExitFn = void (*)(int);

// As for pthread_create: a sanitizer runtime linked into the program defines
// its interceptor beside the definition below, and must not be passed by.
ExitFn find_next_exit() {
  if (&__interceptor__exit != nullptr) return &__interceptor__exit;
  return reinterpret_cast<ExitFn>(::dlsym(RTLD_NEXT, "_exit"));
}

// Found once, at the first run's start, so that no ending has to look it up.
ExitFn next_exit() {
  static const ExitFn next = find_next_exit();
  return next;
}

// An exit or exec that must not happen now: the run's report is unfinished.
bool ending_refused() {
  return in_runner_process() && (g_in_progress || !running_scenario_names().empty());
}

void on_exit_during_run() {
  if (!in_runner_process()) return;
  if (!ending_refused()) {
    if (g_failed && this_thread_id() != g_main_thread) exit_now(101);
    return;
  }
  end_mid_run({.kind = Ending::Kind::Exit});
}

void on_exec_during_run() {
  if (ending_refused()) end_mid_run({.kind = Ending::Kind::Exec});
}

using ExecveFn = int (*)(const char*, char* const[], char* const[]);
using ExecvFn = int (*)(const char*, char* const[]);
using FexecveFn = int (*)(int, char* const[], char* const[]);

// The system's exec functions, looked up once before any scenario runs, so
// that a child (made with vfork, say) never has to look one up.
struct SystemExec {
  ExecveFn execve = reinterpret_cast<ExecveFn>(::dlsym(RTLD_NEXT, "execve"));
  ExecvFn execv = reinterpret_cast<ExecvFn>(::dlsym(RTLD_NEXT, "execv"));
  ExecvFn execvp = reinterpret_cast<ExecvFn>(::dlsym(RTLD_NEXT, "execvp"));
  ExecveFn execvpe = reinterpret_cast<ExecveFn>(::dlsym(RTLD_NEXT, "execvpe"));
  FexecveFn fexecve = reinterpret_cast<FexecveFn>(::dlsym(RTLD_NEXT, "fexecve"));
};

}  // namespace

const SystemExec& system_exec() {
  static const SystemExec functions;
  return functions;
}

namespace {

}  // namespace

ExitGuard::ExitGuard() {
  static const bool registered = [] {
    g_main_thread = this_thread_id();
    (void)next_exit();
    (void)system_exec();
    std::atexit(&on_exit_during_run);
    std::at_quick_exit(&on_exit_during_run);
    return true;
  }();
  (void)registered;
  g_runner_pid = ::getpid();
  g_in_progress = true;
}

ExitGuard::~ExitGuard() { g_in_progress = false; }

void note_failed_run() noexcept { g_failed = true; }

bool in_runner_process() noexcept {
  const pid_t runner = g_runner_pid.load(std::memory_order_relaxed);
  return runner == 0 || runner == ::getpid();
}

void exit_now(int status) noexcept {
  if (const ExitFn next = next_exit()) next(status);
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // namespace scenario

// The runner defines _exit and _Exit (one function in glibc) as it defines
// pthread_create, and forwards to the next definition: the C library's, or
// a sanitizer's interceptor.
// Once another ending has written the last words (a program's terminate
// handler that ends the process itself), the status it asks for stands,
// unless it is the status of success.
extern "C" void _exit(int status) {
  if (scenario::in_runner_process() && scenario::last_words_written()) scenario::exit_now(status == 0 ? 101 : status);
  scenario::on_exit_during_run();
  scenario::exit_now(status);
}

extern "C" void _Exit(int status) noexcept { _exit(status); }

// The exec family, in the runner's own process while a run is unfinished,
// ends the process as an exit does: the program that would replace it
// reports nothing. In a forked child (even one made with vfork) each goes
// through to the system's.
namespace {

// The arguments of an execl-style call after `first`, ended by a null
// pointer, into `argv`; with `envp`, the pointer after the null one.
template <std::size_t N>
bool collect_arguments(const char* first, va_list& list, const char* (&argv)[N]) {
  std::size_t n = 0;
  argv[n++] = first;
  while (argv[n - 1] != nullptr) {
    if (n == N) return false;
    argv[n++] = va_arg(list, const char*);
  }
  return true;
}

constexpr std::size_t kMaxListedArguments = 4096;

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  scenario::on_exec_during_run();
  return scenario::system_exec().execve(path, argv, envp);
}

extern "C" int execv(const char* path, char* const argv[]) noexcept {
  scenario::on_exec_during_run();
  return scenario::system_exec().execv(path, argv);
}

extern "C" int execvp(const char* file, char* const argv[]) noexcept {
  scenario::on_exec_during_run();
  return scenario::system_exec().execvp(file, argv);
}

extern "C" int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept {
  scenario::on_exec_during_run();
  return scenario::system_exec().execvpe(file, argv, envp);
}

extern "C" int fexecve(int fd, char* const argv[], char* const envp[]) noexcept {
  scenario::on_exec_during_run();
  return scenario::system_exec().fexecve(fd, argv, envp);
}

namespace {

// The execl-style calls: the listed arguments gathered on the stack, then
// `call` with them (and the environment after them, for execle); E2BIG for
// more than fit.
template <class Call>
int exec_listed(const char* arg, va_list& list, bool takes_environment, Call call) {
  scenario::on_exec_during_run();
  const char* argv[kMaxListedArguments];
  if (!collect_arguments(arg, list, argv)) {
    errno = E2BIG;
    return -1;
  }
  char* const* envp = takes_environment ? va_arg(list, char* const*) : nullptr;
  return call(const_cast<char* const*>(argv), envp);
}

}  // namespace

extern "C" int execl(const char* path, const char* arg, ...) noexcept {
  va_list list;
  va_start(list, arg);
  const int failed = exec_listed(arg, list, false, [&](char* const* argv, char* const*) {
    return scenario::system_exec().execv(path, argv);
  });
  va_end(list);
  return failed;
}

extern "C" int execlp(const char* file, const char* arg, ...) noexcept {
  va_list list;
  va_start(list, arg);
  const int failed = exec_listed(arg, list, false, [&](char* const* argv, char* const*) {
    return scenario::system_exec().execvp(file, argv);
  });
  va_end(list);
  return failed;
}

extern "C" int execle(const char* path, const char* arg, ...) noexcept {
  va_list list;
  va_start(list, arg);
  const int failed = exec_listed(arg, list, true, [&](char* const* argv, char* const* envp) {
    return scenario::system_exec().execve(path, argv, envp);
  });
  va_end(list);
  return failed;
}
