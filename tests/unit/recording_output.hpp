#pragma once
// A ConsoleOutput for tests: records every write and colour call, and can be
// told to fail one write.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_output.hpp"

namespace scenario_test {

class RecordingOutput : public scenario::ConsoleOutput {
 public:
  explicit RecordingOutput(bool color_terminal = false) : color_terminal_(color_terminal) {}

  std::string bytes;                // everything written
  std::vector<std::string> writes;  // one entry per successful write_all
  std::string transcript;           // bytes with "<fg N>", "<reset>" for colour calls
  std::size_t flushed_size = 0;     // bytes.size() at the last flush
  std::size_t write_calls = 0;

  std::optional<std::size_t> fail_at_write;  // 1-based write_all that fails
  bool fail_set_foreground = false;
  bool fail_reset_style = false;

  static scenario::IoError failure() { return scenario::IoError::from_errno(EPIPE); }

  scenario::IoStatus write_all(std::string_view text) override {
    if (++write_calls == fail_at_write) return failure();
    bytes.append(text);
    transcript.append(text);
    writes.emplace_back(text);
    return std::nullopt;
  }

  scenario::IoStatus flush() override {
    flushed_size = bytes.size();
    return std::nullopt;
  }

  bool is_color_terminal() const override { return color_terminal_; }

  scenario::IoResult<bool> set_foreground(std::uint32_t color) override {
    if (fail_set_foreground) return failure();
    transcript += "<fg " + std::to_string(color) + ">";
    return true;
  }

  scenario::IoResult<bool> reset_style() override {
    if (fail_reset_style) return failure();
    transcript += "<reset>";
    return true;
  }

  bool all_flushed() const { return flushed_size == bytes.size(); }

 private:
  bool color_terminal_;
};

}  // namespace scenario_test
