#pragma once
// The one path every abnormal ending of a run goes through: an exit or exec
// the run refuses, a fatal signal, std::terminate, a stop signal, a worker
// that cannot send its result. Whichever it is, one thread writes the last
// words (the running scenario's captured output in the report's form, the
// line that names it), holding the report's locks for good so that every
// line written stays whole and nothing follows; a second ending waits for
// the first. Then the ending is handed on.

#include <string_view>

namespace scenario {

struct Ending {
  enum class Kind {
    Exit,
    Exec,
    Crash,
    Terminate,
    // A stop signal with no watcher to hand it to the run: the handler
    // ends the run itself.
    Stop,
    // The run has reported a stop signal and ended its report: the
    // process dies by the signal, adding nothing.
    StopReported,
    // A second stop signal while the first is reported: the process dies
    // by it at once, writing nothing.
    SecondStop,
    // A scenario's thread that cannot send its result (`scenario` names it).
    NoResult,
  };
  Kind kind;
  int signal = 0;  // Crash, Stop, StopReported, SecondStop: the signal
  // Crash: the signal was sent to the process (kill), not raised by the
  // thread that took it, so the thread says nothing about who caused it.
  bool sent_to_process = false;
  // Crash: the signal handler's context, to name the faulting function.
  const void* ucontext = nullptr;
  std::string_view scenario;  // NoResult
};

// Exit, Exec and NoResult end the process with 101; Terminate hands on to
// the terminate handler in force before the run, then aborts; the signal
// kinds return, for the caller to give the signal to the disposition in
// force before the run (or its default). Async-signal-safe for Crash, Stop
// and SecondStop.
void end_mid_run(const Ending& what) noexcept;

// The last words are written already (or being written): an ending that
// follows adds none of its own.
bool last_words_written() noexcept;

// For the run's start: the claim is free.
void reset_last_words() noexcept;

}  // namespace scenario
