#pragma once
// I/O results of the report layer: errors travel back as values to the top
// level, which prints one error line for them.

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace scenario {

struct IoError {
  enum class Kind { Os, NotFound, InvalidData, PermissionDenied, Other };
  Kind kind = Kind::Os;
  int os_code = 0;       // errno for Kind::Os
  std::string message;   // for the other kinds

  static IoError from_errno(int code) { return {Kind::Os, code, {}}; }
  static IoError not_found(std::string m) { return {Kind::NotFound, 0, std::move(m)}; }
  static IoError invalid_data(std::string m) { return {Kind::InvalidData, 0, std::move(m)}; }
  // The runner's own refusal, where the system would have allowed it.
  static IoError permission_denied(std::string m) { return {Kind::PermissionDenied, 0, std::move(m)}; }

  // Diagnostic form: for an OS error its kind, the system's message and code,
  // e.g. "BrokenPipe: Broken pipe (os error 32)"; otherwise "NotFound: {message}".
  std::string describe() const;
};

// Success, or the first error met.
using IoStatus = std::optional<IoError>;

template <class T>
class IoResult {
 public:
  IoResult(T value) : v_(std::move(value)) {}
  IoResult(IoError e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const IoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

// Evaluates an IoStatus expression and returns it from the enclosing function
// when it holds an error.
#define SCENARIO_TRY(expr)                  \
  do {                                      \
    if (auto scenario_status_ = (expr))     \
      return *std::move(scenario_status_); \
  } while (0)

}  // namespace scenario
