#pragma once
// A colour terminal driven by the capability strings of a terminal description.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_output.hpp"
#include "console/terminfo.hpp"

namespace scenario {

// Stands in for the description of a mintty console ("cygwin") that the
// database lacks.
TerminalCapabilities builtin_mintty_description();

class CapabilityTerminal : public ConsoleOutput {
 public:
  explicit CapabilityTerminal(TerminalCapabilities caps, int fd = 1);

  IoStatus write_all(std::string_view bytes) override { return out_.write_all(bytes); }
  IoStatus flush() override { return out_.flush(); }
  IoStatus write_and_flush(std::string_view bytes) override { return out_.write_and_flush(bytes); }
  IoStatus write_piece(PieceParts parts) override { return out_.write_piece(parts); }
  void hold_flushes() override { out_.hold_flushes(); }
  IoStatus release_flushes() override { return out_.release_flushes(); }
  bool is_color_terminal() const override { return true; }
  IoResult<bool> set_foreground(std::uint32_t color) override;
  IoResult<bool> reset_style() override;

  std::uint32_t color_count() const { return color_count_; }

 private:
  IoResult<bool> write_expanded(std::string_view name, const std::string& capability, long param);

  TerminalCapabilities caps_;
  std::uint32_t color_count_;
  FdOutput out_;
};

}  // namespace scenario
