#pragma once
// Waits that spin for a moment before they sleep, so that a hand-off
// between two busy threads costs no system call: a bounded spin, and a lock
// built on it.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace scenario {

// Asks `ready()` for at most `limit` before the caller sleeps: a partner
// that answers within it costs no wake-up on either side, one that takes
// longer costs the waiter that much processor time once per wait. Returns
// whether it became ready.
template <class Ready>
bool spin_until(Ready ready, std::chrono::nanoseconds limit) noexcept {
  if (ready()) return true;
  if (limit.count() <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    for (int i = 0; i < 4; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    if (ready()) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// A lock whose waiter spins before it sleeps on a futex: held for a
// report operation at a time by the threads that take turns reporting, it
// passes from one to the next without a wake-up while they keep coming.
class SpinThenSleepLock {
 public:
  static constexpr std::chrono::microseconds kSpin{100};

  void lock() noexcept {
    if (try_lock()) return;
    if (spin_until([&] { return is_free() && try_lock(); }, kSpin)) return;
    // 2: held, and a waiter may sleep; the unlock then wakes one.
    std::uint32_t seen = word_.exchange(kContended, std::memory_order_acquire);
    while (seen != kFree) {
      futex(FUTEX_WAIT_PRIVATE, kContended);
      seen = word_.exchange(kContended, std::memory_order_acquire);
    }
  }

  // A hint: waiters that read it before they try write the lock's word
  // only when they may win it.
  bool is_free() const noexcept { return word_.load(std::memory_order_relaxed) == kFree; }

  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() noexcept {
    if (word_.exchange(kFree, std::memory_order_release) == kContended) futex(FUTEX_WAKE_PRIVATE, 1);
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;

  void futex(int op, std::uint32_t value) noexcept {
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), op, value, nullptr, nullptr, 0);
  }

  std::atomic<std::uint32_t> word_{kFree};
};

// Closed until opened once: a thread waits at it, spinning for a moment
// before it sleeps on a futex, so that one opened soon costs neither side a
// wake-up. Open from the start unless made closed.
class Gate {
 public:
  enum class Way : std::uint32_t { Open = 1, Away = 2 };
  explicit Gate(bool closed = false) noexcept : word_(closed ? kClosed : kOpenWord) {}

  void close() noexcept { word_.store(kClosed, std::memory_order_relaxed); }
  // Lets the waiter through, or sends it away.
  void open(Way way = Way::Open) noexcept {
    if (word_.exchange(static_cast<std::uint32_t>(way), std::memory_order_release) == kSleeping)
      (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // How it was opened.
  Way wait(std::chrono::nanoseconds spin) noexcept {
    const auto closed = [&] {
      const std::uint32_t w = word_.load(std::memory_order_acquire);
      return w == kClosed || w == kSleeping;
    };
    if (closed() && !spin_until([&] { return !closed(); }, spin)) {
      std::uint32_t expected = kClosed;
      if (word_.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire))
        while (word_.load(std::memory_order_acquire) == kSleeping)
          (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, kSleeping, nullptr,
                          nullptr, 0);
    }
    return static_cast<Way>(word_.load(std::memory_order_acquire));
  }

 private:
  static constexpr std::uint32_t kClosed = 0;
  static constexpr std::uint32_t kOpenWord = 1;
  static constexpr std::uint32_t kSleeping = 3;
  std::atomic<std::uint32_t> word_;
};

}  // namespace scenario
