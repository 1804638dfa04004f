// A marker given a value that is no modifier: one error, which says what
// the marker takes.

#include "scenario/declare.hpp"

SCENARIO_IN(numbers, five, 5) {}
