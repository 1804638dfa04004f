/*
 * Reports the runner's own error at the given location, then throws it.
 */
#include "core/fatal.hpp"

#include "scenario/failure.hpp"

namespace scenario {

void fatal_error(std::string message, SourceLocation loc) {
  write_failure_report(message, SourcePosition::from(loc));
  throw FatalError(message);
}

}  // namespace scenario
