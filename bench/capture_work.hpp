#pragma once
// The work of the capture-path benchmarks, shared by the scenarios that do
// it under the runner (capture_suite.cpp) and by the plain program that
// does the same calls without it (capture_plain.cpp).

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace bench {

inline constexpr int kPrintfLines = 1'000'000;
inline constexpr int kThreadStarts = 10'000;
// Exceptions thrown and caught, each through kThrowDepth calls.
inline constexpr int kThrows = 200'000;
inline constexpr int kThrowDepth = 8;
// What the left-behind thread writes before the last scenario lets the run end.
inline constexpr std::size_t kFloodBytes = std::size_t{256} << 20;

// About 48 bytes a line, through the C stream, formatted.
inline void print_lines() {
  for (int i = 0; i < kPrintfLines; ++i) std::printf("line %7d of the scenario's printed output\n", i);
}

// The body of every scenario of the chatty suites: 5,000 lines through C
// stdio and 5,000 through std::cout, as a scenario that logs a lot writes.
inline constexpr int kChattyLines = 5'000;
inline void chatty_body() {
  for (int i = 0; i < kChattyLines; ++i) {
    std::printf("printf line %d of a chatty scenario\n", i);
    std::cout << "cout line " << i << " of a chatty scenario\n";
  }
}

// Starts and joins one std::thread at a time, each doing almost nothing.
inline void start_threads() {
  std::atomic<int> ran{0};
  for (int i = 0; i < kThreadStarts; ++i) std::thread([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }).join();
  if (ran.load() != kThreadStarts) std::abort();
}

// Throws from kThrowDepth calls down and catches it, kThrows times: under
// the runner each throw goes through its __cxa_throw, which records the
// throw's frames on a scenario's thread.
[[gnu::noinline]] inline int throw_from(int depth, int i) {
  if (depth == 0) throw std::runtime_error("thrown");
  return throw_from(depth - 1, i) + 1;
}

inline void throw_and_catch() {
  int caught = 0;
  for (int i = 0; i < kThrows; ++i) {
    try {
      (void)throw_from(kThrowDepth, i);
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  if (caught != kThrows) std::abort();
}

}  // namespace bench
