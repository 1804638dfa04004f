#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "console/capability_terminal.hpp"
#include "console/console_output.hpp"
#include "console/terminal.hpp"
#include "console/terminfo.hpp"
#include "text/utf8.hpp"

namespace scenario {

namespace {

std::optional<TerminalCapabilities> description_for_term() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || !is_valid_utf8(term)) return std::nullopt;
  if (auto caps = load_terminal_description(term)) return caps;
  // The built-in description is expanded by the library too: without the
  // library the output is as plain as with no description at all.
  const char* console = std::getenv("MSYSCON");
  if (console != nullptr && std::string_view(console) == "mintty.exe" && terminal_library_opens())
    return builtin_mintty_description();
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ConsoleOutput> open_console_output() {
  if (auto caps = description_for_term()) return std::make_unique<CapabilityTerminal>(std::move(*caps));
  // Without a description there is no other colour terminal on this platform
  // (the console text attribute exists on Windows only): plain output.
  return plain_console_output();
}

std::unique_ptr<ConsoleOutput> plain_console_output() { return std::make_unique<FdOutput>(STDOUT_FILENO); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace scenario
