#pragma once
// The generated suites' scenarios: per generated source file, its functions
// in order and their names, all of one length, in one static text.

#include <cstdint>
#include <span>
#include <string_view>

#include "scenario/descriptor.hpp"

namespace bench {

using SuiteBody = scenario::TestResult (*)();

struct SuitePart {
  std::string_view file;
  std::string_view names;  // name i is names.substr(i * name_size, name_size)
  std::size_t name_size;
  std::uint32_t first_line;  // function i stands on line first_line + i
  std::span<const SuiteBody> bodies;
};

// Defined by the generated index file.
std::span<const SuitePart> suite_parts();

}  // namespace bench
