#pragma once
// A word of flags that any thread posts into and one thread waits on and
// takes. The waiter may spin for a moment before it sleeps, so a hand-off
// between two busy threads costs no system call, and a post makes one only
// when the waiter sleeps. (A waiter that learnt to sleep at once after a
// long wait was tried: a parallel run of short scenarios then settled with
// both sides asleep, each wake-up making the other's next wait long.)

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace scenario {

// Asks `ready()` for at most `limit` before the caller sleeps: a partner
// that answers within it costs no wake-up on either side, one that takes
// longer costs the waiter that much processor time once per wait.
template <class Ready>
void spin_until(Ready ready, std::chrono::nanoseconds limit) noexcept {
  if (limit.count() <= 0 || ready()) return;
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
  } while (!ready() && std::chrono::steady_clock::now() < until);
}

class Mailbox {
 public:
  // Flags a poster may use; the top bit is the mailbox's own.
  static constexpr std::uint32_t kSleeping = 1u << 31;

  void post(std::uint32_t flags) noexcept {
    if (word_.fetch_or(flags, std::memory_order_acq_rel) & kSleeping) futex(FUTEX_WAKE_PRIVATE, 1);
  }

  // Waits until a flag is posted and takes every flag posted so far; asks
  // for `spin` first (none: sleeps at once).
  std::uint32_t take(std::chrono::nanoseconds spin = {}) noexcept {
    spin_until([&] { return posted(word_.load(std::memory_order_acquire)); }, spin);
    for (;;) {
      std::uint32_t seen = word_.load(std::memory_order_acquire);
      if (posted(seen)) break;
      if (!(seen & kSleeping) && !word_.compare_exchange_weak(seen, seen | kSleeping, std::memory_order_acq_rel))
        continue;
      futex(FUTEX_WAIT_PRIVATE, seen | kSleeping);
    }
    return word_.exchange(0, std::memory_order_acq_rel) & ~kSleeping;
  }

 private:
  static bool posted(std::uint32_t word) noexcept { return (word & ~kSleeping) != 0; }

  void futex(int op, std::uint32_t value) noexcept {
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), op, value, nullptr, nullptr, 0);
  }

  std::atomic<std::uint32_t> word_{0};
};

}  // namespace scenario
