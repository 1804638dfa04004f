#pragma once
// Fatal errors of the runner itself (bad settings, impossible states): raised
// on the main thread, they write the failure report onto standard error and
// unwind to the top level, which ends the process with status 101.

#include <stdexcept>
#include <string>

#include "scenario/source_position.hpp"

namespace scenario {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runner's own location type, so that the runner builds with compilers
// whose library lacks a working std::source_location (clang++ 14).
[[noreturn]] void fatal_error(std::string message, SourceLocation loc = SourceLocation::current());

}  // namespace scenario
