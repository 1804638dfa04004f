/*
 * Registers a stack for the calling thread's signal handlers with sigaltstack and puts back the
 * earlier setting on destruction, so both must run on the same thread.
 */
#include "core/alt_signal_stack.hpp"

#include <new>

namespace scenario {
namespace {

bool install(char* memory, stack_t* previous) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = AltSignalStack::kSize;
  return ::sigaltstack(&stack, previous) == 0;
}

}  // namespace

// owned_ is declared before memory_, so it is already set when memory_ reads it.
AltSignalStack::AltSignalStack() : owned_(new(std::nothrow) char[kSize]), memory_(owned_.get()) {
  installed_ = memory_ != nullptr && install(memory_, &previous_);
}

AltSignalStack::AltSignalStack(char* memory) : memory_(memory) { installed_ = install(memory_, &previous_); }

void AltSignalStack::renew() const noexcept {
  // Null keeps previous_ as the constructor saved it, for the destructor.
  if (installed_) (void)install(memory_, nullptr);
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

}  // namespace scenario
