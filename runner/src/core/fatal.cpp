#include "core/fatal.hpp"

#include "scenario/check.hpp"

namespace scenario {

void fatal_error(std::string message, std::source_location loc) {
  write_failure_report(message, SourcePosition::from(loc));
  throw FatalError(message);
}

}  // namespace scenario
