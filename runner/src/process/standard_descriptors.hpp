#pragma once
// The process's standard descriptors and the signal that a write into a
// closed pipe raises, set up before the runner opens or writes anything.

namespace scenario {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so no
// file the runner opens later can become one of them. Read-only, so that a
// write to a standard output or error that the caller closed still fails.
void occupy_closed_standard_descriptors();

// A SIGPIPE handler that does nothing: the runner's writes into a pipe whose
// reader has gone fail with EPIPE, and programs a scenario starts get the
// default disposition back when they exec. The calling thread (the one that
// writes the reports) also blocks the signal, so its writes fail the same
// way even after a scenario has restored the default disposition.
void install_sigpipe_handler();

// In a forked child: SIGPIPE's disposition from before the handler, and
// unblocked.
void sigpipe_step_aside() noexcept;

// Worker threads inherit the main thread's mask; a scenario and the
// programs it starts must see SIGPIPE as usual.
void unblock_sigpipe_in_this_thread();

// Unblocks SIGPIPE on the calling thread while it lives, for a scenario that
// runs on the main thread; blocks it again afterwards.
class SigpipeUnblocked {
 public:
  SigpipeUnblocked();
  ~SigpipeUnblocked();
  SigpipeUnblocked(const SigpipeUnblocked&) = delete;
  SigpipeUnblocked& operator=(const SigpipeUnblocked&) = delete;

 private:
  bool was_blocked_;
};

}  // namespace scenario
