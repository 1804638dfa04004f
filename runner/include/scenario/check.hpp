#pragma once
// Checks for scenario bodies. A failed check writes the failure report (into
// the scenario's captured output, or onto standard error) and unwinds as a
// CheckFailure, which the runner catches for that scenario alone.

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario/text_form.hpp"

namespace scenario {

struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition from(const std::source_location& loc) {
    return {loc.file_name(), static_cast<std::uint32_t>(loc.line()),
            static_cast<std::uint32_t>(loc.column())};
  }
};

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

// Fixed messages of the failure-raising steps that are not comparisons.
inline constexpr std::string_view absent_value_message =
    "called `VALUE_OF` on an absent value (None)";

namespace detail {
std::string comparison_message(std::string_view op, const std::string& left, const std::string& right,
                               std::optional<std::string_view> message);
std::string index_message(std::size_t len, std::size_t index);
}  // namespace detail

// The position of a check is where its marker stands. The markers are macros
// because a call's source_location points at its opening parenthesis with
// some compilers, while a macro's points at the macro name.
#define SCENARIO_HERE ::scenario::SourcePosition::from(::std::source_location::current())

// Condition check: fails with exactly the message.
inline void check_at(SourcePosition where, bool condition, std::string_view message) {
  if (!condition) raise_failure(std::string(message), where);
}

template <class A, class B>
void check_eq_at(SourcePosition where, const A& left, const B& right,
                 std::optional<std::string_view> message = std::nullopt) {
  if (!(left == right)) raise_failure(detail::comparison_message("==", text_form(left), text_form(right), message), where);
}

template <class A, class B>
void check_ne_at(SourcePosition where, const A& left, const B& right,
                 std::optional<std::string_view> message = std::nullopt) {
  if (left == right) raise_failure(detail::comparison_message("!=", text_form(left), text_form(right), message), where);
}

// Pattern check: `matches(value)` decides; a failure shows `pattern` as written.
template <class A, class Pred>
void check_matches_at(SourcePosition where, const A& value, Pred matches, std::string_view pattern,
                      std::optional<std::string_view> message = std::nullopt) {
  if (!matches(value))
    raise_failure(detail::comparison_message("matches", text_form(value), std::string(pattern), message), where);
}

// Absent-value step: the value of a present optional (or non-null pointer).
template <class Opt>
decltype(auto) value_of_at(SourcePosition where, Opt&& v) {
  if (!v) raise_failure(std::string(absent_value_message), where);
  return *std::forward<Opt>(v);
}

// Index into a list: the element, or a failure naming the length and index.
template <class List>
decltype(auto) element_at(SourcePosition where, List&& list, std::size_t index) {
  if (index >= list.size()) raise_failure(detail::index_message(list.size(), index), where);
  return std::forward<List>(list)[index];
}

}  // namespace scenario

#define CHECK(condition, message) ::scenario::check_at(SCENARIO_HERE, (condition), (message))
#define CHECK_EQ(...) ::scenario::check_eq_at(SCENARIO_HERE, __VA_ARGS__)
#define CHECK_NE(...) ::scenario::check_ne_at(SCENARIO_HERE, __VA_ARGS__)
#define CHECK_MATCHES(value, pattern, ...) \
  ::scenario::check_matches_at(SCENARIO_HERE, (value), [](const auto& v) { return (pattern)(v); }, #pattern __VA_OPT__(, ) __VA_ARGS__)
#define VALUE_OF(optional) ::scenario::value_of_at(SCENARIO_HERE, (optional))
#define ELEMENT_AT(list, index) ::scenario::element_at(SCENARIO_HERE, (list), (index))
