#pragma once
// The system's terminfo library, opened at the first use, behind one lock:
// it keeps global state and static buffers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_result.hpp"

namespace scenario {

// The parts of a terminal description that colouring reads.
struct TerminalCapabilities {
  std::optional<std::string> setaf;
  std::optional<std::string> setab;
  std::optional<std::string> sgr0;
  std::optional<std::string> sgr;
  std::optional<std::string> op;
  std::optional<std::uint32_t> colors;
};

// Whether the library opens and has every function the runner uses (once per
// process; later calls give the first answer).
bool terminal_library_opens();

// The description of terminal `name` from the terminfo database (TERMINFO and
// TERMINFO_DIRS apply); nullopt when it is missing or unreadable, when the
// library does not open, or when a file the library might open for it is not
// a regular file (a FIFO there would block the start).
std::optional<TerminalCapabilities> load_terminal_description(const std::string& name);

// The bytes without their padding marks ("$<2>", "$<5*/>"): delays that a
// terminal library turns into waiting or fill characters, never bytes to
// write. A "$<" that does not form a mark stays.
std::string without_padding(std::string_view bytes);

// Expands a capability string with `param` as its first parameter and 0 for
// the others, without padding; `name` is the capability's name for the error
// message. Without the library nothing can be expanded: an invalid-data error.
IoResult<std::string> expand_capability(std::string_view name, const std::string& capability, long param);

}  // namespace scenario
