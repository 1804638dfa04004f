// Scenarios for the capture paths: printf into a capture, std::thread
// starts inside a scenario, and a thread left behind by its scenario that
// keeps writing while later scenarios run; and throws inside a scenario,
// where the runner records where each was thrown.
//
//   bench_scenario_capture --exact printf_lines
//   bench_scenario_capture --exact thread_starts
//   bench_scenario_capture --exact throws_and_catches
//   bench_scenario_capture --test-threads 1 left_behind_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <thread>

#include "capture_work.hpp"
#include "scenario/declare.hpp"

namespace {

std::atomic<std::size_t> g_flooded{0};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_stopped{false};

// 127 bytes and a line feed at a time, until the last scenario stops it, so
// that the process does not end under a thread still writing.
void flood() {
  const std::string line(127, 'f');
  while (!g_stop.load(std::memory_order_relaxed)) {
    std::cout << line << '\n';
    g_flooded.fetch_add(line.size() + 1, std::memory_order_relaxed);
  }
  g_stopped.store(true);
}

}  // namespace

SCENARIO(printf_lines) { bench::print_lines(); }

SCENARIO(thread_starts) { bench::start_threads(); }

SCENARIO(throws_and_catches) { bench::throw_and_catch(); }

// Runs first (names sort): leaves its thread behind.
SCENARIO(left_behind_1_starts_flood) { std::thread(flood).detach(); }

// Keeps the run going until the left-behind thread has written its bytes,
// or for at most a minute on a machine too busy to let it.
SCENARIO(left_behind_2_waits) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (g_flooded.load(std::memory_order_relaxed) < bench::kFloodBytes && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_stop.store(true);
  while (!g_stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
