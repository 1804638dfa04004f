// A marker written as if it were a function with a parameter: one error,
// which says what the marker takes. (A body that used the parameter would
// add the compiler's own error for each use of a name never declared.)

#include "scenario/declare.hpp"

SCENARIO(doubles, int n) {}
