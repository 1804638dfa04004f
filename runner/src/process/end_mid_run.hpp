#pragma once
// The one path every abnormal ending of a run goes through: an exit or exec
// the run refuses, a fatal signal, std::terminate. Whichever it is, one
// thread writes the last words (the running scenario's captured output in
// the report's form, the line that names it), holding the report's locks
// for good so that every line written stays whole and nothing follows;
// a second ending waits for the first. Then the ending is handed on.

namespace scenario {

struct Ending {
  // Stop: a stop signal with no watcher to hand it to the run.
  enum class Kind { Exit, Exec, Crash, Terminate, Stop };
  Kind kind;
  int signal = 0;  // Crash: the signal
  // Crash: the signal was sent to the process (kill), not raised by the
  // thread that took it, so the thread says nothing about who caused it.
  bool sent_to_process = false;
  // Crash: the signal handler's context, to name the faulting function.
  const void* ucontext = nullptr;
};

// Exit and Exec end the process with 101; Terminate hands on to the
// terminate handler in force before the run, then aborts; Crash and Stop
// return, for the signal handler to give the signal back to the
// disposition in force before the run. Async-signal-safe for those two.
void end_mid_run(const Ending& what) noexcept;

// The last words are written already (or being written): an ending that
// follows adds none of its own.
bool last_words_written() noexcept;

// For the run's start: the claim is free.
void reset_last_words() noexcept;

}  // namespace scenario
