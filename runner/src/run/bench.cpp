/*
 * Times a benchmark by handing its body a Bencher whose run_iterations() decides how often the
 * closure is called. The sampling one collects nanoseconds per call, which measure_benchmark()
 * sorts and reduces to a summary; the other calls the closure once and measures nothing.
 */
#include "run/bench.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace scenario {
namespace {

using Clock = std::chrono::steady_clock;

class SamplingBencher final : public Bencher {
 public:
  const std::vector<double>& samples() const { return samples_; }

 protected:
  void run_iterations(void* closure, void (*call)(void* closure)) override {
    // Grow the iteration count until one sample takes about a millisecond.
    std::uint64_t n = 1;
    while (true) {
      const double ns = time_batch(closure, call, n);
      // A 300 ns closure takes 614,400 ns at n = 2048 and 1,228,800 ns at 4096, so n stays 4096.
      // The cap ends the doubling for a closure too quick to measure.
      if (ns >= 1e6 || n >= (1u << 30)) break;
      n *= 2;
    }
    for (int s = 0; s < 50; ++s) samples_.push_back(time_batch(closure, call, n) / static_cast<double>(n));
  }

 private:
  static double time_batch(void* closure, void (*call)(void* closure), std::uint64_t n) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i) call(closure);
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  }
  std::vector<double> samples_;
};

class OnceBencher final : public Bencher {
 protected:
  void run_iterations(void* closure, void (*call)(void* closure)) override { call(closure); }
};

}  // namespace

BenchSummary measure_benchmark(const BenchFunction& bench) {
  SamplingBencher b;
  bench(b);
  std::vector<double> s = b.samples();
  BenchSummary summary;
  // A body that never ran its iterations leaves no samples, and front() and back() need at least
  // one.
  if (s.empty()) return summary;
  std::sort(s.begin(), s.end());
  for (double v : s) summary.sum += v;
  summary.min = s.front();
  summary.max = s.back();
  summary.mean = summary.sum / static_cast<double>(s.size());
  summary.median = s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  // The median is a divisor here, so zero is excluded. For example, 1024 bytes at a 500 ns median
  // give 1953 after truncation.
  if (b.bytes != 0 && summary.median > 0)
    summary.mib_per_second =
        static_cast<std::uint64_t>(static_cast<double>(b.bytes) * 1e9 / summary.median / (1024.0 * 1024.0));
  return summary;
}

void run_benchmark_once(const BenchFunction& bench) {
  OnceBencher b;
  bench(b);
}

}  // namespace scenario
