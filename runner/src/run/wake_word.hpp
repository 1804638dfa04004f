#pragma once
// A word to sleep on until something changes. A waiter reads it before it
// looks at what it waits for and sleeps only if nobody has woken it since,
// so no wake is lost; waking is an increment and, with a sleeper, one futex
// call, which a signal handler may make (a condition variable's notify it
// may not).

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

namespace scenario {

class WakeWord {
 public:
  using Clock = std::chrono::steady_clock;

  std::uint32_t prepare() const noexcept { return word_.load(); }

  // Until a wake after `seen` was read, or `deadline`; may return early.
  void sleep(std::uint32_t seen, std::optional<Clock::time_point> deadline = std::nullopt) noexcept {
    timespec until{};
    if (deadline) {
      // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures by.
      const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch());
      if (since_epoch.count() <= 0) return;
      until.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
      until.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
    }
    sleepers_.fetch_add(1);
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, seen,
                    deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    sleepers_.fetch_sub(1);
  }

  void wake_all() noexcept {
    word_.fetch_add(1);
    if (sleepers_.load() != 0)
      (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                      nullptr, 0);
  }

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace scenario
