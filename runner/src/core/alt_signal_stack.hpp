#pragma once
// An alternate stack for signal handlers, so that a thread that overflows
// its stack still gets its crash report. Workers and every thread a
// scenario starts run on one.

#include <signal.h>

#include <cstddef>
#include <memory>

namespace scenario {

// Its own stack for the calling thread's signal handlers, so a scenario
// that overflows its stack still gets its report. Installed from
// construction to destruction.
class AltSignalStack {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  using Memory = std::unique_ptr<char[]>;
  static Memory make_memory() { return std::make_unique_for_overwrite<char[]>(kSize); }

  // On memory of its own; where there is none to spare (a scenario used
  // it up), the thread goes on without one: only a stack overflow on it
  // then ends the process without its report.
  AltSignalStack();
  // On memory of kSize bytes the caller keeps until this ends.
  explicit AltSignalStack(char* memory);
  ~AltSignalStack();
  // Installs it again, in case the thread's own code turned it off or
  // replaced it (a reused worker, between scenarios).
  void renew() const noexcept;
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  Memory owned_;
  char* memory_ = nullptr;
  stack_t previous_{};
  bool installed_ = false;
};

}  // namespace scenario
