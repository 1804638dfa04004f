#include "core/fatal.hpp"

#include <cstdint>

#include "scenario/failure.hpp"

namespace scenario {

void fatal_error(std::string message, std::source_location loc) {
  write_failure_report(message, SourcePosition{loc.file_name(), static_cast<std::uint32_t>(loc.line()),
                                               static_cast<std::uint32_t>(loc.column())});
  throw FatalError(message);
}

}  // namespace scenario
