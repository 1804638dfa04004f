#pragma once
#include "report/formatter.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {
// Measures a benchmark on the calling thread.
BenchSummary measure_benchmark(const BenchFunction& bench);
// Runs a benchmark's body once, as a scenario does.
void run_benchmark_once(const BenchFunction& bench);
}  // namespace scenario
