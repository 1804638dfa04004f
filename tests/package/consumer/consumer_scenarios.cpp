/*
 * Four scenarios that end as two passes, one failure and one ignored.
 */
#include <iostream>

#include "scenario/check.hpp"
#include "scenario/declare.hpp"

SCENARIO(adds_up) {
  std::cout << "adding\n";
  CHECK_EQ(1 + 1, 2, "arithmetic");
}

SCENARIO(slow_path, scenario::ignored("slow")) {}

SCENARIO(rejects_bad_input, scenario::should_fail("bad input")) { CHECK(false, "bad input"); }

// package_test.cpp expects this check's exact line and column in the report.
SCENARIO(reports_a_mismatch) { CHECK_EQ(2 + 2, 5, "sums differ"); }
