// Markers whose recorded positions a test compares with where they stand,
// built by each compiler the machine has. Only the markers' header, so that
// it builds wherever that header does.
#include "scenario/declare.hpp"

SCENARIO(at_column_one) {}
    SCENARIO(indented_by_four, scenario::ignored("slow")) {}
SCENARIO_IN(grouped, member, scenario::should_fail("no")) { throw 1; }
  SCENARIO_IN(deeply::grouped, member) {}
BENCHMARK(short_bench, b) { (void)b; }
 SCENARIO_BENCHMARK(prefixed_bench, bencher, scenario::ignored()) { (void)bencher; }
