#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/environment.hpp"
#include "cli/options.hpp"
#include "core/io_result.hpp"

namespace scenario {

// Parses the whole argument list (program name first). May print the help to
// standard output and the --logfile deprecation warning to standard error
// (and into the warnings file Bazel names).
ParseOutcome parse_command_line(const std::vector<std::string>& arguments,
                                const Environment& env = process_environment());

// How parse_command_line would take one argument: for a caller that hands
// on only what the runner knows (GoogleTest's programs have flags of
// their own).
enum class ArgumentUse {
  Free,           // a name filter, or "--"
  Option,         // an option the runner knows, whole
  OptionAndNext,  // one whose value is the next argument
  Unknown,        // an option the runner does not know
};
ArgumentUse argument_use(std::string_view arg);

// The help text for `program`, exactly as print_help writes it.
std::string help_text(std::string_view program);
// Writes the help to standard output; a failed write is returned, as every
// other report write's is.
IoStatus print_help(std::string_view program);

}  // namespace scenario
