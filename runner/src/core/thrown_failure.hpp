#pragma once
// Turning the exception in flight into a scenario's failure payload, with
// its failure report written unless one was written already.

#include "core/scenario_context.hpp"
#include "scenario/check.hpp"

namespace scenario {

// Call only inside a catch handler, after abi::__forced_unwind has been let
// through. A check failure wrote its report when it was raised, and a
// helper's failure rethrown by a join was reported on the helper; anything
// else is reported where it was thrown when that is known (the first frame
// of the throw with source information in the program), else at `where`;
// a std::exception's report names its type before its what(). Thrown texts
// (std::string, std::string_view, C strings) are text payloads like a
// check's message; std::exception gives its what(); anything else is a
// payload that is not a text.
FailurePayload failure_from_current_exception(SourcePosition where);

}  // namespace scenario
