#include "process/end_mid_run.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "core/capture.hpp"
#include "core/failure_report.hpp"
#include "core/fd_write.hpp"
#include "core/symbolizer.hpp"
#include "process/exit_guard.hpp"
#include "process/last_words.hpp"
#include "process/report_temporary.hpp"
#include "process/running_scenarios.hpp"

namespace scenario {

std::terminate_handler terminate_handler_before_run() noexcept;

namespace {

// "note: crashed in FUNCTION at FILE:LINE", where that is known; not in
// the JSON form, whose event is the crash's whole report.
void name_the_fault(int fd, const void* ucontext) noexcept {
  if (last_words_json() || ucontext == nullptr) return;
  char site[1024];
  const std::string_view where = fault_site_text(ucontext, site, sizeof site);
  if (!where.empty()) write_text(fd, {"note: crashed in ", where, "\n"});
}

std::atomic<bool> g_claimed{false};
std::atomic<bool> g_done{false};

constexpr timespec kPause{0, 1'000'000};

// Waits a second at most: the lock may be held for good by a thread that
// died holding it, or by this very thread.
template <class Lock>
bool take_briefly(Lock& lock) noexcept {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (lock.try_lock()) return true;
    ::nanosleep(&kPause, nullptr);
  }
  return false;
}

// Standard output's lock, waited for while its holder's writes go on (a
// slow reader still reads: the line under way then ends whole before the
// last words), and given up a second after the last of them, ten seconds
// at most in all: the holder may have died holding it, or be this very
// thread, or write to a reader that reads no more.
bool take_stdout_lock_for_good() noexcept {
  std::timed_mutex& lock = stdout_lock();
  std::uint64_t seen = stdout_bytes_written();
  int idle = 0;
  for (int attempt = 0; attempt < 10'000 && idle < 1000; ++attempt) {
    if (lock.try_lock()) return true;
    ::nanosleep(&kPause, nullptr);
    const std::uint64_t now = stdout_bytes_written();
    idle = now == seen ? idle + 1 : 0;
    seen = now;
  }
  return false;
}

// Another thread writes the last words: give it time to end the process.
void wait_for_last_words() noexcept {
  for (int attempt = 0; attempt < 5000 && !g_done; ++attempt) ::nanosleep(&kPause, nullptr);
}

const char* asked_word(Ending::Kind kind) {
  switch (kind) {
    case Ending::Kind::Exit: return "exit";
    case Ending::Kind::Exec: return "exec";
    default: break;
  }
  return "end";
}

// What happened, as the scenario it happened to is told.
void write_own_scenario(const ScenarioOnThread& scenario, const Ending& what) noexcept {
  switch (what.kind) {
    case Ending::Kind::Exit:
    case Ending::Kind::Exec:
      write_last_words(scenario, {"asked the process to ", asked_word(what.kind)}, -1);
      return;
    case Ending::Kind::Crash:
      write_last_words(scenario, {"crashed with signal ", signal_name(what.signal)}, 1);
      name_the_fault(1, what.ucontext);
      return;
    case Ending::Kind::Terminate:
      write_last_words(scenario, {"was ended by std::terminate"}, 2);
      return;
    default:
      return;  // never a scenario's own doing
  }
}

// A scenario that was running while something else ended the process (a
// signal sent to it, a thread another scenario left behind): it gets its
// result as stopped by that ending.
void write_stopped(const ScenarioOnThread& scenario, const Ending& what, const ScenarioOnThread* left_by) noexcept {
  if (what.kind == Ending::Kind::Stop) {
    write_last_words(scenario, {"was stopped by ", signal_name(what.signal)}, 1);
    return;
  }
  if (what.kind == Ending::Kind::Crash) {
    if (left_by)
      write_last_words(scenario, {"was stopped: a thread left behind by scenario ", left_by->name,
                                  " crashed with signal ", signal_name(what.signal)},
                       1);
    else
      write_last_words(scenario, {"was running when the process got signal ", signal_name(what.signal)}, 1);
    return;
  }
  const std::initializer_list<std::string_view> stopped = {"was stopped: a thread left behind by scenario ",
                                                           left_by ? left_by->name : "?", " asked the process to ",
                                                           asked_word(what.kind)};
  // The console forms name them in the line on standard error.
  if (last_words_json())
    write_last_words(scenario, stopped, -1);
  else
    write_json_record(scenario, stopped);
}

// The line on standard error for an ending that no scenario's own thread
// caused, or an exit: it names every scenario running.
void write_process_line(const Ending& what, const ScenarioOnThread* left_by, std::size_t running) noexcept {
  FixedWriter out(2);
  if (what.kind == Ending::Kind::Stop) {
    out.text("error: the run was stopped by ");
    out.text(signal_name(what.signal));
  } else if (left_by) {
    out.text("error: a thread left behind by scenario ");
    out.text(left_by->name);
    out.text(" ");
  } else {
    out.text("error: the process ");
  }
  if (what.kind == Ending::Kind::Stop) {
  } else if (what.kind == Ending::Kind::Crash) {
    out.text(left_by ? "crashed with signal " : "got signal ");
    out.text(signal_name(what.signal));
  } else if (what.kind == Ending::Kind::Terminate) {
    out.text("was ended by std::terminate");
  } else {
    out.text(left_by ? "asked the process to " : "was asked to ");
    out.text(asked_word(what.kind));
  }
  if (running == 0) {
    const bool asked = what.kind == Ending::Kind::Exit || what.kind == Ending::Kind::Exec;
    out.text(asked ? " before the run ended\n" : " outside any running scenario\n");
    return;
  }
  out.text(" while scenarios were running: ");
  bool first = true;
  (void)visit_running_scenarios_for_good([&](const ScenarioOnThread& s) {
    if (!first) out.text(", ");
    first = false;
    out.text(s.name);
  });
  out.text("\n");
}

void write_last_words_of_run(const Ending& what) noexcept {
  ScenarioOnThread own;
  const bool found = find_scenario_on_this_thread(own);
  const bool own_fault = found && !own.ended && what.kind != Ending::Kind::Stop &&
                         !(what.kind == Ending::Kind::Crash && what.sent_to_process);
  if (own_fault) {
    write_own_scenario(own, what);
    if (what.kind == Ending::Kind::Exit || what.kind == Ending::Kind::Exec) {
      const std::size_t running = visit_running_scenarios_for_good([](const ScenarioOnThread&) {});
      write_process_line(what, nullptr, running);
    }
    return;
  }
  const ScenarioOnThread* left_by = found && own.ended ? &own : nullptr;
  std::size_t running = 0;
  (void)visit_running_scenarios_for_good([&](const ScenarioOnThread& s) {
    ++running;
    write_stopped(s, what, left_by);
  });
  write_process_line(what, left_by, running);
  if (what.kind == Ending::Kind::Crash && !what.sent_to_process) name_the_fault(2, what.ucontext);
}

// The endings of a stop the run has reported already, or is reporting:
// nothing is added to that report.
void end_stopped_run(const Ending& what) noexcept {
  if (what.kind == Ending::Kind::SecondStop) {
    // At once: the first stop's report may wait on a reader that reads no
    // more, and a second signal is how the caller says it will not wait.
    remove_report_temporary();
    return;
  }
  if (g_claimed.exchange(true)) return wait_for_last_words();
  // The report is whole: what stands in the streams goes out, then the end.
  std::cout.flush();
  std::fflush(nullptr);
  g_done = true;
}

}  // namespace

bool last_words_written() noexcept { return g_done; }

void reset_last_words() noexcept {
  g_claimed = false;
  g_done = false;
}

void end_mid_run(const Ending& what) noexcept {
  if (what.kind == Ending::Kind::StopReported || what.kind == Ending::Kind::SecondStop)
    return end_stopped_run(what);
  const bool normal_context =
      what.kind == Ending::Kind::Exit || what.kind == Ending::Kind::Exec || what.kind == Ending::Kind::Terminate;
  if (!g_claimed.exchange(true)) {
    if (normal_context) {
      // What was printed before the ending comes first.
      std::cout.flush();
      std::fflush(nullptr);
    }
    // Both kept until the process ends, so nothing follows the last words
    // or lands inside a line another thread is writing.
    (void)take_briefly(failure_report_lock());
    const bool own_stdout = take_stdout_lock_for_good();
    if (!own_stdout && stdout_may_be_mid_line()) start_last_words_on_a_fresh_line();
    if (what.kind == Ending::Kind::NoResult)
      write_text(2, {"error: scenario ", what.scenario, " ended without a result\n"});
    else
      write_last_words_of_run(what);
    remove_report_temporary();
    g_done = true;
    if (what.kind == Ending::Kind::Terminate) {
      // What this thread still prints (the previous handler may print)
      // must not wait for the lock it now holds for good, nor go into the
      // capture already written.
      if (own_stdout) own_stdout_until_exit();
      set_current_capture(nullptr);
    }
  } else {
    wait_for_last_words();
  }
  switch (what.kind) {
    case Ending::Kind::Exit:
    case Ending::Kind::Exec:
    case Ending::Kind::NoResult:
      exit_now(101);
    case Ending::Kind::Terminate:
      if (const std::terminate_handler previous = terminate_handler_before_run()) previous();
      std::abort();
    case Ending::Kind::Crash:
    case Ending::Kind::Stop:
    case Ending::Kind::StopReported:
    case Ending::Kind::SecondStop:
      return;
  }
}

}  // namespace scenario
