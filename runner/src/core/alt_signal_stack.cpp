#include "core/alt_signal_stack.hpp"

namespace scenario {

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

}  // namespace scenario
