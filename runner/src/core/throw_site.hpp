#pragma once
// Where an exception that ends a scenario was thrown. The runner's
// __cxa_throw records, on threads that work for a scenario, the stack of
// each throw (return addresses only; nothing is looked up then); the
// report of an exception that escapes looks up the first of those frames
// that has source information in the program.

#include <optional>
#include <string>
#include <typeinfo>

namespace scenario {

struct ThrowSite {
  std::string file;
  int line = 0;
};

// Call only inside a catch handler, with the type of the exception being
// handled (abi::__cxa_current_exception_type()). Its site when it was
// thrown on this thread, in a scenario, and some frame of the
// throw lies in the program's own source; none otherwise (an exception
// thrown elsewhere and rethrown here, a program without debug information,
// a runner built without libbacktrace).
std::optional<ThrowSite> throw_site_of_current_exception(const std::type_info* type);

}  // namespace scenario
