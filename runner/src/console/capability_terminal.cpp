/*
 * Turns colour requests into escape sequences by expanding the terminal's capability strings, and
 * sends them through the same buffered output as the report text, so colours and words keep their
 * order. A colour operation the description has no string for answers false and writes nothing.
 */
#include "console/capability_terminal.hpp"

#include <utility>

namespace scenario {

namespace {

std::uint32_t usable_colors(const TerminalCapabilities& caps) {
  return caps.setaf && caps.setab ? caps.colors.value_or(0) : 0;
}

}  // namespace

TerminalCapabilities builtin_mintty_description() {
  TerminalCapabilities caps;
  caps.sgr0 = "\x1b[0m";
  caps.setaf = "\x1b[3%p1%dm";
  caps.setab = "\x1b[4%p1%dm";
  caps.colors = 8;
  return caps;
}

// color_count_ is computed from caps_ because caps has been moved from by then; this relies on
// caps_ being declared first.
CapabilityTerminal::CapabilityTerminal(TerminalCapabilities caps, int fd)
    : caps_(std::move(caps)), color_count_(usable_colors(caps_)), out_(fd) {}

IoResult<bool> CapabilityTerminal::set_foreground(std::uint32_t color) {
  // Bright colours fold onto the basic eight when the terminal lacks them: with 8 colours, 9
  // becomes 1; with 16 it stays 9.
  if (color >= 8 && color <= 15 && color >= color_count_) color -= 8;
  if (color >= color_count_ || !caps_.setaf) return false;
  return write_expanded("setaf", *caps_.setaf, static_cast<long>(color));
}

IoResult<bool> CapabilityTerminal::reset_style() {
  if (caps_.sgr0) return write_expanded("sgr0", *caps_.sgr0, 0);
  if (caps_.sgr) return write_expanded("sgr", *caps_.sgr, 0);
  if (caps_.op) return write_expanded("op", *caps_.op, 0);
  return false;
}

IoResult<bool> CapabilityTerminal::write_expanded(std::string_view name, const std::string& capability, long param) {
  IoResult<std::string> bytes = expand_capability(name, capability, param);
  if (!bytes.ok()) return bytes.error();
  if (IoStatus status = out_.write_all(bytes.value())) return *std::move(status);
  return true;
}

}  // namespace scenario
