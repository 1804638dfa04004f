#pragma once
// Fatal errors of the runner itself (bad settings, impossible states): raised
// on the main thread, they write the failure report onto standard error and
// unwind to the top level, which ends the process with status 101.

#include <source_location>
#include <stdexcept>
#include <string>

namespace scenario {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal_error(std::string message, std::source_location loc = std::source_location::current());

}  // namespace scenario
