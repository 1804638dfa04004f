/*
 * One scenario returns at once; the other pauses again after every handled signal.
 */
#include <unistd.h>

#include "scenario/declare.hpp"

SCENARIO(finishes) {}
SCENARIO(never_finishes) {
  for (;;) pause();
}
