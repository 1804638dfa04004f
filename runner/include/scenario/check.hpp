#pragma once
// Checks for scenario bodies. A failed check writes the failure report (into
// the scenario's captured output, or onto standard error) and unwinds as a
// CheckFailure, which the runner catches for that scenario alone. The EXPECT_
// forms write the same report and let the scenario go on; the scenario then
// fails with the first such message.
//
// Every check is defined as SCENARIO_<name>; the short <name> too, unless
// SCENARIO_NO_SHORT_NAMES is defined before the first include.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "scenario/failure.hpp"
#include "scenario/source_position.hpp"
#include "scenario/text_form.hpp"

// A check compares exactly what it is asked to: the user's code chose ==
// on floating-point values, not these templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"

namespace scenario {

// Fixed messages of the failure-raising steps that are not comparisons.
inline constexpr std::string_view absent_value_message = "called `VALUE_OF` on an absent value (None)";

// Where a check stands and what its failure does: a fatal one unwinds the
// scenario, a non-fatal one is noted and the scenario goes on.
struct CheckSite {
  SourcePosition where;
  bool fatal = true;

  CheckSite(SourcePosition where_, bool fatal_ = true) : where(where_), fatal(fatal_) {}
};

using CheckMessage = std::optional<std::string_view>;

namespace detail {
std::string comparison_message(std::string_view op, const std::string& left, const std::string& right,
                               CheckMessage message);
std::string near_message(const std::string& left, const std::string& right, const std::string& tolerance,
                         CheckMessage message);
// "assertion `expression {claim}` failed", the message, then the expression
// as written and what it threw ("nothing" when it returned).
std::string throw_message(std::string_view claim, std::string_view expression, std::string_view thrown,
                          CheckMessage message);
std::string index_message(std::size_t len, std::size_t index);

// Inside an exception handler: the type of the exception being handled, and
// for a std::exception its quoted what().
std::string thrown_description();
// Inside an exception handler: lets a thread's cancellation go on unwinding.
void rethrow_if_forced_unwind();

// Fatal: writes the report and throws CheckFailure. Non-fatal: writes the
// report and notes the message as the scenario's failure.
void fail(CheckSite site, std::string message);

// The first non-fatal failure of the scenario running on this thread; the
// runner takes it when the scenario's entry ends.
void note_deferred_failure(std::string message);
std::optional<std::string> take_deferred_failure();
// Whether the scenario running on this thread has noted a failure so far.
bool failure_noted();

template <class T>
inline constexpr bool plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !form_detail::character<T>;

template <class T>
constexpr auto text_view(const T& value) {
  using C = typename form_detail::text_unit<T>::type;
  using View = std::basic_string_view<C>;
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr ? std::optional<View>() : std::optional<View>(View(value));
  } else if constexpr (std::is_array_v<T>) {
    std::size_t length = 0;
    while (length < std::extent_v<T> && value[length] != C{}) ++length;
    return std::optional<View>(View(value, length));
  } else {
    return std::optional<View>(View(value.data(), value.size()));
  }
}

// Two texts of one character type compare by content, whatever holds them:
// two `const char*` are equal when their texts are. A null pointer is no
// text: it equals only another null one and orders before every text.
template <class A, class B>
concept same_unit_texts = form_detail::text<A> && form_detail::text<B> &&
                          std::same_as<typename form_detail::text_unit<A>::type, typename form_detail::text_unit<B>::type>;

// Integers of different signedness compare by value (-1 < 1u holds).
template <class A, class B>
constexpr bool equal(const A& a, const B& b) {
  if constexpr (same_unit_texts<A, B>) {
    return text_view(a) == text_view(b);
  } else if constexpr (plain_integer<A> && plain_integer<B>) {
    return std::cmp_equal(a, b);
  } else {
    return a == b;
  }
}

template <class A, class B>
constexpr bool less(const A& a, const B& b) {
  if constexpr (same_unit_texts<A, B>) {
    return text_view(a) < text_view(b);
  } else if constexpr (plain_integer<A> && plain_integer<B>) {
    return std::cmp_less(a, b);
  } else {
    return a < b;
  }
}

template <class A, class B>
constexpr bool less_equal(const A& a, const B& b) {
  if constexpr (same_unit_texts<A, B>) {
    return text_view(a) <= text_view(b);
  } else if constexpr (plain_integer<A> && plain_integer<B>) {
    return std::cmp_less_equal(a, b);
  } else {
    return a <= b;
  }
}

template <class A, class B, class T>
bool near(const A& a, const B& b, const T& tolerance) {
  if constexpr (std::is_arithmetic_v<A> && std::is_arithmetic_v<B> && std::is_arithmetic_v<T>) {
    const auto x = static_cast<long double>(a);
    const auto y = static_cast<long double>(b);
    if (x == y) return true;  // equal infinities have no finite difference
    return (x > y ? x - y : y - x) <= static_cast<long double>(tolerance);
  } else {
    if (a == b) return true;
    return (a > b ? a - b : b - a) <= tolerance;
  }
}

template <class Whole, class Part>
bool contains(const Whole& whole, const Part& part) {
  if constexpr (form_detail::text<Whole>) {
    const auto text = text_view(whole);
    if (!text) return false;
    if constexpr (form_detail::text<Part>) {
      const auto piece = text_view(part);
      return piece && text->find(*piece) != std::string_view::npos;
    } else {
      return text->find(part) != std::string_view::npos;
    }
  } else if constexpr (requires { whole.contains(part); }) {
    return whole.contains(part);
  } else {
    for (const auto& element : whole)
      if (equal(element, part)) return true;
    return false;
  }
}

// The failure paths, apart from the checks: a passing check is then its
// comparison alone, which the compiler can inline where it stands.
[[gnu::cold, gnu::noinline]] inline void condition_failed(CheckSite site, std::string_view text) {
  fail(site, std::string(text));
}

template <class A, class B>
[[gnu::cold, gnu::noinline]] void comparison_failed(CheckSite site, std::string_view op, const A& left,
                                                    const B& right, CheckMessage message) {
  fail(site, comparison_message(op, ::scenario::text_form(left), ::scenario::text_form(right), message));
}

template <class A, class B, class T>
[[gnu::cold, gnu::noinline]] void near_failed(CheckSite site, const A& left, const B& right, const T& tolerance,
                                              CheckMessage message) {
  fail(site, near_message(::scenario::text_form(left), ::scenario::text_form(right),
                          ::scenario::text_form(tolerance), message));
}

template <class A>
[[gnu::cold, gnu::noinline]] void matches_failed(CheckSite site, const A& value, std::string_view pattern,
                                                 CheckMessage message) {
  fail(site, comparison_message("matches", ::scenario::text_form(value), std::string(pattern), message));
}
}  // namespace detail

// Condition check: fails with the message, or without one with the
// condition as written.
template <class Condition>
void check_at(CheckSite site, std::string_view source, const Condition& condition) {
  if (!static_cast<bool>(condition)) [[unlikely]]
    detail::condition_failed(site, source);
}

template <class Condition>
void check_at(CheckSite site, std::string_view, const Condition& condition, std::string_view message) {
  if (!static_cast<bool>(condition)) [[unlikely]]
    detail::condition_failed(site, message);
}

template <class A, class B>
void check_eq_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (!detail::equal(left, right)) [[unlikely]]
    detail::comparison_failed(site, "==", left, right, message);
}

template <class A, class B>
void check_ne_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (detail::equal(left, right)) [[unlikely]]
    detail::comparison_failed(site, "!=", left, right, message);
}

template <class A, class B>
void check_lt_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (!detail::less(left, right)) [[unlikely]]
    detail::comparison_failed(site, "<", left, right, message);
}

template <class A, class B>
void check_le_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (!detail::less_equal(left, right)) [[unlikely]]
    detail::comparison_failed(site, "<=", left, right, message);
}

template <class A, class B>
void check_gt_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (!detail::less(right, left)) [[unlikely]]
    detail::comparison_failed(site, ">", left, right, message);
}

template <class A, class B>
void check_ge_at(CheckSite site, const A& left, const B& right, CheckMessage message = std::nullopt) {
  if (!detail::less_equal(right, left)) [[unlikely]]
    detail::comparison_failed(site, ">=", left, right, message);
}

// Passes when the values are equal or lie at most `tolerance` apart.
template <class A, class B, class T>
void check_near_at(CheckSite site, const A& left, const B& right, const T& tolerance,
                   CheckMessage message = std::nullopt) {
  if (!detail::near(left, right, tolerance)) [[unlikely]]
    detail::near_failed(site, left, right, tolerance, message);
}

// A text holds a text or a character; a set or map holds a key; any other
// range holds an element equal to `part`.
template <class Whole, class Part>
void check_contains_at(CheckSite site, const Whole& whole, const Part& part, CheckMessage message = std::nullopt) {
  if (!detail::contains(whole, part)) [[unlikely]]
    detail::comparison_failed(site, "contains", whole, part, message);
}

// Pattern check: `matches(value)` decides; a failure shows `pattern` as written.
template <class A, class Pred>
void check_matches_at(CheckSite site, const A& value, Pred matches, std::string_view pattern,
                      CheckMessage message = std::nullopt) {
  if (!matches(value)) [[unlikely]]
    detail::matches_failed(site, value, pattern, message);
}

// The exception checks let a failed check inside the expression go on
// unwinding: it has written its own report.
template <class Run>
void check_throws_at(CheckSite site, std::string_view expression, Run run, CheckMessage message = std::nullopt) {
  try {
    run();
  } catch (const CheckFailure&) {
    throw;
  } catch (...) {
    detail::rethrow_if_forced_unwind();
    return;
  }
  detail::fail(site, detail::throw_message("throws", expression, "nothing", message));
}

template <class Expected, class Run>
void check_throws_as_at(CheckSite site, std::string_view expression, std::string_view expected, Run run,
                        CheckMessage message = std::nullopt) {
  std::string thrown = "nothing";
  if constexpr (std::is_same_v<Expected, CheckFailure>) {
    try {
      run();
    } catch (const CheckFailure&) {
      return;
    } catch (...) {
      detail::rethrow_if_forced_unwind();
      thrown = detail::thrown_description();
    }
  } else {
    try {
      run();
    } catch (const CheckFailure&) {
      throw;
    } catch (const Expected&) {
      return;
    } catch (...) {
      detail::rethrow_if_forced_unwind();
      thrown = detail::thrown_description();
    }
  }
  detail::fail(site, detail::throw_message("throws " + std::string(expected), expression, thrown, message));
}

template <class Run>
void check_nothrow_at(CheckSite site, std::string_view expression, Run run, CheckMessage message = std::nullopt) {
  std::string thrown;
  try {
    run();
    return;
  } catch (const CheckFailure&) {
    throw;
  } catch (...) {
    detail::rethrow_if_forced_unwind();
    thrown = detail::thrown_description();
  }
  detail::fail(site, detail::throw_message("does not throw", expression, thrown, message));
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

#pragma GCC diagnostic pop

// The checks that show their arguments as written stringify them in the
// macro the user writes: an argument passed on to another macro would be
// shown with its own macros expanded.
#define SCENARIO_DETAIL_CHECK(site, text, ...) ::scenario::check_at(site, text, __VA_ARGS__)
// The predicate's parameter has a generated name: a pattern that is a
// lambda of the user's may name its own parameter `v`.
#define SCENARIO_DETAIL_MATCHES(site, text, value, pattern, ...)                                            \
  ::scenario::check_matches_at(                                                                          \
      site, (value), [](const auto& scenario_detail_value) { return (pattern)(scenario_detail_value); }, \
      text __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_DETAIL_THROWS(site, text, expression, ...) \
  ::scenario::check_throws_at(site, text, [&] { (void)(expression); } __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_DETAIL_THROWS_AS(site, text, type_text, expression, type, ...) \
  ::scenario::check_throws_as_at<type>(site, text, type_text, [&] { (void)(expression); } __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_DETAIL_NOTHROW(site, text, expression, ...) \
  ::scenario::check_nothrow_at(site, text, [&] { (void)(expression); } __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_DEFERRED_HERE ::scenario::CheckSite(SCENARIO_HERE, false)

#define SCENARIO_CHECK(...) SCENARIO_DETAIL_CHECK(SCENARIO_HERE, #__VA_ARGS__, __VA_ARGS__)
#define SCENARIO_CHECK_EQ(...) ::scenario::check_eq_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_NE(...) ::scenario::check_ne_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_LT(...) ::scenario::check_lt_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_LE(...) ::scenario::check_le_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_GT(...) ::scenario::check_gt_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_GE(...) ::scenario::check_ge_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_NEAR(...) ::scenario::check_near_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_CONTAINS(...) ::scenario::check_contains_at(SCENARIO_HERE, __VA_ARGS__)
#define SCENARIO_CHECK_MATCHES(value, pattern, ...) \
  SCENARIO_DETAIL_MATCHES(SCENARIO_HERE, #pattern, value, pattern __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_CHECK_THROWS(expression, ...) \
  SCENARIO_DETAIL_THROWS(SCENARIO_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_CHECK_THROWS_AS(expression, type, ...) \
  SCENARIO_DETAIL_THROWS_AS(SCENARIO_HERE, #expression, #type, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_CHECK_NOTHROW(expression, ...) \
  SCENARIO_DETAIL_NOTHROW(SCENARIO_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_VALUE_OF(optional) ::scenario::value_of_at(SCENARIO_HERE, (optional))
#define SCENARIO_ELEMENT_AT(list, index) ::scenario::element_at(SCENARIO_HERE, (list), (index))

#define SCENARIO_EXPECT(...) SCENARIO_DETAIL_CHECK(SCENARIO_DEFERRED_HERE, #__VA_ARGS__, __VA_ARGS__)
#define SCENARIO_EXPECT_EQ(...) ::scenario::check_eq_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_NE(...) ::scenario::check_ne_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_LT(...) ::scenario::check_lt_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_LE(...) ::scenario::check_le_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_GT(...) ::scenario::check_gt_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_GE(...) ::scenario::check_ge_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_NEAR(...) ::scenario::check_near_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_CONTAINS(...) ::scenario::check_contains_at(SCENARIO_DEFERRED_HERE, __VA_ARGS__)
#define SCENARIO_EXPECT_MATCHES(value, pattern, ...) \
  SCENARIO_DETAIL_MATCHES(SCENARIO_DEFERRED_HERE, #pattern, value, pattern __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_EXPECT_THROWS(expression, ...) \
  SCENARIO_DETAIL_THROWS(SCENARIO_DEFERRED_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_EXPECT_THROWS_AS(expression, type, ...) \
  SCENARIO_DETAIL_THROWS_AS(SCENARIO_DEFERRED_HERE, #expression, #type, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define SCENARIO_EXPECT_NOTHROW(expression, ...) \
  SCENARIO_DETAIL_NOTHROW(SCENARIO_DEFERRED_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)

#ifndef SCENARIO_NO_SHORT_NAMES
#define CHECK(...) SCENARIO_DETAIL_CHECK(SCENARIO_HERE, #__VA_ARGS__, __VA_ARGS__)
#define CHECK_EQ(...) SCENARIO_CHECK_EQ(__VA_ARGS__)
#define CHECK_NE(...) SCENARIO_CHECK_NE(__VA_ARGS__)
#define CHECK_LT(...) SCENARIO_CHECK_LT(__VA_ARGS__)
#define CHECK_LE(...) SCENARIO_CHECK_LE(__VA_ARGS__)
#define CHECK_GT(...) SCENARIO_CHECK_GT(__VA_ARGS__)
#define CHECK_GE(...) SCENARIO_CHECK_GE(__VA_ARGS__)
#define CHECK_NEAR(...) SCENARIO_CHECK_NEAR(__VA_ARGS__)
#define CHECK_CONTAINS(...) SCENARIO_CHECK_CONTAINS(__VA_ARGS__)
#define CHECK_MATCHES(value, pattern, ...) \
  SCENARIO_DETAIL_MATCHES(SCENARIO_HERE, #pattern, value, pattern __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THROWS(expression, ...) \
  SCENARIO_DETAIL_THROWS(SCENARIO_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THROWS_AS(expression, type, ...) \
  SCENARIO_DETAIL_THROWS_AS(SCENARIO_HERE, #expression, #type, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_NOTHROW(expression, ...) \
  SCENARIO_DETAIL_NOTHROW(SCENARIO_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define VALUE_OF(optional) SCENARIO_VALUE_OF(optional)
#define ELEMENT_AT(list, index) SCENARIO_ELEMENT_AT(list, index)
#define EXPECT(...) SCENARIO_DETAIL_CHECK(SCENARIO_DEFERRED_HERE, #__VA_ARGS__, __VA_ARGS__)
#define EXPECT_EQ(...) SCENARIO_EXPECT_EQ(__VA_ARGS__)
#define EXPECT_NE(...) SCENARIO_EXPECT_NE(__VA_ARGS__)
#define EXPECT_LT(...) SCENARIO_EXPECT_LT(__VA_ARGS__)
#define EXPECT_LE(...) SCENARIO_EXPECT_LE(__VA_ARGS__)
#define EXPECT_GT(...) SCENARIO_EXPECT_GT(__VA_ARGS__)
#define EXPECT_GE(...) SCENARIO_EXPECT_GE(__VA_ARGS__)
#define EXPECT_NEAR(...) SCENARIO_EXPECT_NEAR(__VA_ARGS__)
#define EXPECT_CONTAINS(...) SCENARIO_EXPECT_CONTAINS(__VA_ARGS__)
#define EXPECT_MATCHES(value, pattern, ...) \
  SCENARIO_DETAIL_MATCHES(SCENARIO_DEFERRED_HERE, #pattern, value, pattern __VA_OPT__(, ) __VA_ARGS__)
#define EXPECT_THROWS(expression, ...) \
  SCENARIO_DETAIL_THROWS(SCENARIO_DEFERRED_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#define EXPECT_THROWS_AS(expression, type, ...) \
  SCENARIO_DETAIL_THROWS_AS(SCENARIO_DEFERRED_HERE, #expression, #type, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define EXPECT_NOTHROW(expression, ...) \
  SCENARIO_DETAIL_NOTHROW(SCENARIO_DEFERRED_HERE, #expression, expression __VA_OPT__(, ) __VA_ARGS__)
#endif
