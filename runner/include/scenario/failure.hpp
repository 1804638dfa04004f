#pragma once
// A failure raised in a scenario: its report, and the CheckFailure that
// unwinds the scenario, which the runner catches for that scenario alone.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "scenario/source_position.hpp"

namespace scenario {

class CheckFailure : public std::exception {
 public:
  CheckFailure(std::string message, SourcePosition where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  SourcePosition where() const noexcept { return where_; }

 private:
  std::string message_;
  SourcePosition where_;
};

// Writes the failure report for `message` at `where`: into the calling
// thread's capture buffer when one is installed, else onto standard error.
// A failed write is dropped.
void write_failure_report(std::string_view message, SourcePosition where);

// Writes the failure report, then throws CheckFailure.
[[noreturn]] void raise_failure(std::string message, SourcePosition where);

}  // namespace scenario
