#pragma once
// A word of flags that any thread posts into and one thread waits on and
// takes. The waiter may spin for a moment before it sleeps, so a hand-off
// between two busy threads costs no system call, and a post makes one only
// when the waiter sleeps.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace scenario {

// How long a waiter asks before it sleeps, learnt from its own waits: it
// spins up to `limit` while its waits end within it; after a longer one it
// sleeps at once for a number of waits that doubles with each miss, then
// tries again. So waiting for a quick partner costs no wake-up, and waiting
// for a slow one hardly any processor time.
class SpinBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SpinBudget(std::chrono::nanoseconds limit) noexcept : limit_(limit) {}

  // Spins while `ready()` is false, within the budget; returns the time the
  // wait started, for learn().
  template <class Ready>
  Clock::time_point spin(Ready ready) noexcept {
    const Clock::time_point start = Clock::now();
    spun_ = skip_ == 0;
    if (!spun_) {
      --skip_;
      return start;
    }
    const Clock::time_point until = start + limit_;
    while (!ready() && Clock::now() < until)
      for (int i = 0; i < 16; ++i) pause();
    return start;
  }

  void learn(Clock::time_point start) noexcept {
    if (!spun_) return;
    if (Clock::now() - start <= limit_) {
      misses_ = 0;
    } else {
      misses_ = misses_ < kMaxMisses ? misses_ + 1 : kMaxMisses;
      skip_ = (1u << misses_) - 1;
    }
  }

  // One round of a spinning wait: a hint to the processor.
  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

 private:
  static constexpr unsigned kMaxMisses = 8;  // then it spins once in 256 waits

  std::chrono::nanoseconds limit_;
  unsigned misses_ = 0;
  unsigned skip_ = 0;  // waits left before it spins again
  bool spun_ = false;
};

class Mailbox {
 public:
  // Flags a poster may use; the top bit is the mailbox's own.
  static constexpr std::uint32_t kSleeping = 1u << 31;

  void post(std::uint32_t flags) noexcept {
    if (word_.fetch_or(flags, std::memory_order_acq_rel) & kSleeping) futex(FUTEX_WAKE_PRIVATE, 1);
  }

  // Waits until a flag is posted and takes every flag posted so far; spins
  // first as the budget allows (none: sleeps at once).
  std::uint32_t take(SpinBudget* budget = nullptr) noexcept {
    SpinBudget::Clock::time_point start;
    if (budget) start = budget->spin([&] { return posted(word_.load(std::memory_order_acquire)); });
    for (;;) {
      std::uint32_t seen = word_.load(std::memory_order_acquire);
      if (posted(seen)) break;
      if (!(seen & kSleeping) && !word_.compare_exchange_weak(seen, seen | kSleeping, std::memory_order_acq_rel))
        continue;
      futex(FUTEX_WAIT_PRIVATE, seen | kSleeping);
    }
    if (budget) budget->learn(start);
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
