#pragma once
// Text forms of values as failure messages show them: quoted texts with
// escapes, Some(..)/None, [a, b], plain decimal counts.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// A double quote, the text with escapes (\0 \t \n \r \" \\, \u{hex} for
// characters that are not printable and for combining marks), a double quote.
std::string quoted_text(std::string_view text);

inline std::string text_form(std::string_view v) { return quoted_text(v); }
inline std::string text_form(const std::string& v) { return quoted_text(v); }
inline std::string text_form(const char* v) { return quoted_text(v); }
inline std::string text_form(bool v) { return v ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string text_form(T v) {
  return std::to_string(v);
}

// Enumerations with a named text form provide `std::string_view to_text(E)`.
template <class E>
  requires std::is_enum_v<E> && requires(E e) { to_text(e); }
std::string text_form(E v) {
  return std::string(to_text(v));
}

template <class T>
std::string text_form(const std::optional<T>& v) {
  if (!v) return "None";
  return "Some(" + text_form(*v) + ")";
}

template <class T>
std::string text_form(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += text_form(v[i]);
  }
  out += "]";
  return out;
}

template <class T>
concept HasTextForm = requires(const T& v) {
  { text_form(v) } -> std::convertible_to<std::string>;
};

}  // namespace scenario
