#include <unistd.h>

#include "scenario/declare.hpp"

SCENARIO(before) {}
// Ends the process at once with status 0: no report, no exit handler.
SCENARIO(vanishes) { _exit(0); }
