#pragma once
// Text forms of values as failure messages show them. `scenario::text_form(v)`
// picks exactly one form per type, in this order:
//
//   1. a `text_form(const T&)` found by argument-dependent lookup (the
//      user's own form, declared in the type's namespace);
//   2. for an enumeration, a `to_text(E)` found the same way, else its
//      underlying number;
//   3. the runner's forms of the language's and the library's own kinds
//      (numbers, characters, texts, pointers, optional, variant, pair, tuple,
//      smart pointers);
//   4. an `operator<<` found by argument-dependent lookup;
//   5. the form of a range: {k: v} for maps, {a, b} for sets, [a, b] else.
//
// A type with none of these shows its bytes ("8-byte object <01-00 00-00
// 02-00 00-00>"); with SCENARIO_STRICT_FORMS defined before the first
// include it does not compile, and says how to give it a form.
// The forms are chosen by a function object whose body runs at the point of
// use, so the user's overloads count wherever they are declared.
//
// Every scenario file compiles this header, so it stays light: streaming a
// value, the library's smart pointers, tuples and variants need neither
// <sstream>, <memory>, <tuple> nor <variant> here (std::begin and std::end
// come with <string>).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace scenario {

// A double quote, the text with escapes (\0 \t \n \r \" \\, \u{hex} for
// characters that are not printable and for combining marks), a double quote.
std::string quoted_text(std::string_view text);

namespace detail {
// The shortest digits that read back as the same value, in positional
// notation; "inf", "-inf" and "NaN" for the values that have no digits.
std::string decimal_text(float value);
std::string decimal_text(double value);
std::string decimal_text(long double value);
// A single quote, the character with the escapes of quoted_text (a single
// quote becomes \', a double quote stays plain), a single quote. A code
// point that is no character (a surrogate, past U+10FFFF) shows as \u{hex}.
std::string quoted_character(char32_t code_point);
// A char or char8_t: a character below 0x80; a byte of a longer UTF-8
// sequence shows as \x{hex}, since alone it is no character.
std::string quoted_code_unit(unsigned char byte);
// Wide and UTF-16/32 texts: decoded, then quoted as quoted_text does;
// a unit that is no character shows as \u{fffd}.
std::string quoted_wide_text(std::u32string_view text);
std::string quoted_wide_text(std::u16string_view text);
// "0x" and the address in lower-case hexadecimal; "nullptr" for null.
std::string address_text(const void* address);
// "N-byte object <hex bytes>", for a value that has no form of its own.
std::string object_bytes_text(const void* object, std::size_t size);
// What `put` writes of `value` into a fresh string stream.
std::string streamed_text(const void* value, void (*put)(std::ostream& out, const void* value));
}  // namespace detail

namespace form_detail {

// Hides every `text_form` and `operator<<` of the enclosing namespaces, so
// that only argument-dependent lookup finds a form: which forms count then
// does not depend on what was declared before this header.
void text_form() = delete;
void to_text() = delete;
struct Hidden {};
void operator<<(Hidden, Hidden) = delete;

template <class T>
concept user_form = requires(const T& v) {
  { text_form(v) };
  requires std::constructible_from<std::string, decltype(text_form(v))>;
};

template <class T>
concept named_enum = std::is_enum_v<T> && requires(const T& v) {
  requires std::constructible_from<std::string, decltype(to_text(v))>;
};

// An operator<< written for T itself: called as a function, the stream's
// member operators, which take a class only through an implicit conversion
// (an `operator bool` printing 1), are not candidates.
template <class T>
concept streamable = requires(std::ostream& out, const T& v) { operator<<(out, v); };

template <class T>
concept character = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
                    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

template <class T>
struct text_unit {};
template <character C, class Traits, class Alloc>
struct text_unit<std::basic_string<C, Traits, Alloc>> {
  using type = C;
};
template <character C, class Traits>
struct text_unit<std::basic_string_view<C, Traits>> {
  using type = C;
};
template <character C>
struct text_unit<C*> {
  using type = C;
};
template <character C>
struct text_unit<const C*> {
  using type = C;
};
template <character C, std::size_t N>
struct text_unit<C[N]> {
  using type = C;
};

template <class T>
concept text = requires { typename text_unit<T>::type; };

template <class T, template <class...> class Template>
inline constexpr bool is_instance_of = false;
template <class... A, template <class...> class Template>
inline constexpr bool is_instance_of<Template<A...>, Template> = true;

// Some of the library's own kinds are known by the name the compiler gives
// their type, so that this header need not include <memory>, <tuple> and
// <variant>: "std::", maybe an inline namespace of the library's ("__1::"),
// then the name, followed by its template arguments ("<") or nothing more.
template <class T>
constexpr std::string_view spelled_type() {
  const std::string_view whole = __PRETTY_FUNCTION__;
  if (const std::size_t at = whole.find("T = "); at != std::string_view::npos) return whole.substr(at + 4);
  // g++ -fno-pretty-templates writes the arguments after the name instead.
  if (const std::size_t at = whole.find("spelled_type<"); at != std::string_view::npos) return whole.substr(at + 13);
  return {};
}

constexpr bool names_library_kind(std::string_view spelled, std::string_view name, bool is_template) {
  if (!spelled.starts_with("std::")) return false;
  spelled.remove_prefix(5);
  while (spelled.starts_with("__")) {
    const std::size_t end = spelled.find("::");
    if (end == std::string_view::npos) return false;
    spelled.remove_prefix(end + 2);
  }
  if (!spelled.starts_with(name)) return false;
  spelled.remove_prefix(name.size());
  // g++ goes on with "; " and the names the signature uses (or with ">()"
  // under -fno-pretty-templates), clang with "]".
  if (is_template) return spelled.starts_with('<');
  return spelled.empty() || spelled.front() == ']' || spelled.front() == ';' || spelled.front() == '>';
}

template <class T>
concept library_class = std::is_class_v<T>;

template <class T, std::size_t N>
constexpr bool library_template(const char (&name)[N]) {
  if constexpr (library_class<T>) {
    return names_library_kind(spelled_type<T>(), std::string_view(name, N - 1), true);
  } else {
    return false;
  }
}

template <class T>
concept smart_pointer = (library_template<T>("unique_ptr") || library_template<T>("shared_ptr")) &&
                        requires(const T& v) {
                          typename T::element_type;
                          v.get();
                        };

template <class T>
concept library_tuple = library_template<T>("tuple");
template <class T>
concept library_variant = library_template<T>("variant") && requires(const T& v) {
  v.index();
  v.valueless_by_exception();
};
template <class T>
concept library_monostate = library_class<T> && names_library_kind(spelled_type<T>(), "monostate", false);

template <class T>
concept tuple_like = is_instance_of<T, std::pair> || library_tuple<T>;

// How many arguments a tuple's or a variant's template was given.
template <class T>
struct argument_count {};
template <template <class...> class Template, class... A>
struct argument_count<Template<A...>> {
  static constexpr std::size_t value = sizeof...(A);
};

// Hides any `get` of the enclosing namespaces: the library's is found by
// argument-dependent lookup.
template <std::size_t>
void get() = delete;

template <class T>
void put_streamed(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

template <class T>
concept range = requires(const T& v) {
  std::begin(v);
  std::end(v);
};

template <class T>
concept map_range = range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
concept set_range = range<T> && requires { typename T::key_type; };

// Names T in the compiler's first error when no form is found.
template <class T>
struct no_text_form_for_type {
  static constexpr bool value = false;
};

struct TextFormFn {
  template <class T>
  std::string operator()(const T& value) const;
};

}  // namespace form_detail

inline constexpr form_detail::TextFormFn text_form{};

template <class T>
concept HasTextForm =
    form_detail::user_form<T> || std::is_enum_v<T> || std::is_arithmetic_v<T> || std::is_pointer_v<T> ||
    std::is_null_pointer_v<T> || std::is_member_pointer_v<T> || form_detail::text<T> || form_detail::streamable<T> || form_detail::range<T> ||
    form_detail::tuple_like<T> || form_detail::smart_pointer<T> || form_detail::is_instance_of<T, std::optional> ||
    form_detail::library_variant<T> || std::same_as<T, std::nullopt_t> || form_detail::library_monostate<T>;

namespace form_detail {

template <class C>
std::string character_text(C c) {
  if constexpr (sizeof(C) == 1) {
    return detail::quoted_code_unit(static_cast<unsigned char>(c));
  } else {
    return detail::quoted_character(static_cast<char32_t>(c));
  }
}

template <class C>
std::string quoted_units(std::basic_string_view<C> units) {
  if constexpr (sizeof(C) == 1) {
    return quoted_text(std::string_view(reinterpret_cast<const char*>(units.data()), units.size()));
  } else if constexpr (sizeof(C) == 2) {
    return detail::quoted_wide_text(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
  } else {
    return detail::quoted_wide_text(std::u32string_view(reinterpret_cast<const char32_t*>(units.data()), units.size()));
  }
}

template <class T>
std::string text_text(const T& value) {
  using C = typename text_unit<T>::type;
  if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return "nullptr";
    return quoted_units(std::basic_string_view<C>(value));
  } else if constexpr (std::is_array_v<T>) {
    // A literal's final NUL is no part of its text; a filled buffer has none.
    std::size_t length = 0;
    while (length < std::extent_v<T> && value[length] != C{}) ++length;
    return quoted_units(std::basic_string_view<C>(value, length));
  } else {
    return quoted_units(std::basic_string_view<C>(value.data(), value.size()));
  }
}

template <class T>
std::string enum_text(const T& value) {
  using U = std::underlying_type_t<T>;
  if constexpr (named_enum<T>) {
    return std::string(to_text(value));
  } else if constexpr (std::is_signed_v<U>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

template <class T, std::size_t... I>
std::string tuple_text(const T& value, std::index_sequence<I...>) {
  std::string out = "(";
  ((out += I == 0 ? "" : ", ", out += ::scenario::text_form(get<I>(value))), ...);
  return out + ")";
}

// The text form of the alternative the variant holds.
template <class T, std::size_t... I>
std::string variant_text(const T& value, std::index_sequence<I...>) {
  std::string out;
  static_cast<void>(((value.index() == I ? (out = ::scenario::text_form(get<I>(value)), true) : false) || ...));
  return out;
}

template <class T>
std::string range_text(const T& value) {
  const bool keyed = map_range<T> || set_range<T>;
  std::string out = keyed ? "{" : "[";
  bool first = true;
  for (const auto& element : value) {
    if (!first) out += ", ";
    first = false;
    if constexpr (map_range<T>) {
      out += ::scenario::text_form(element.first) + ": " + ::scenario::text_form(element.second);
    } else {
      out += ::scenario::text_form(element);
    }
  }
  return out + (keyed ? "}" : "]");
}

template <class T>
std::string TextFormFn::operator()(const T& value) const {
  if constexpr (user_form<T>) {
    return std::string(text_form(value));
  } else if constexpr (std::is_enum_v<T>) {
    return enum_text(value);
  } else if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (character<T>) {
    return character_text(value);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      return std::to_string(static_cast<long long>(value));
    } else {
      return std::to_string(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::decimal_text(value);
  } else if constexpr (std::is_null_pointer_v<T>) {
    return "nullptr";
  } else if constexpr (text<T>) {
    return text_text(value);
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      return detail::address_text(reinterpret_cast<const void*>(value));
    } else {
      return detail::address_text(const_cast<const void*>(static_cast<const volatile void*>(value)));
    }
  } else if constexpr (std::is_member_pointer_v<T>) {
    return value == nullptr ? "nullptr" : "<member pointer>";
  } else if constexpr (std::is_function_v<T>) {
    return detail::address_text(reinterpret_cast<const void*>(&value));
  } else if constexpr (std::is_array_v<T>) {
    return range_text(value);  // before operator<<, which would take its address
  } else if constexpr (std::same_as<T, std::nullopt_t>) {
    return "None";
  } else if constexpr (is_instance_of<T, std::optional>) {
    if (!value) return "None";
    return "Some(" + ::scenario::text_form(*value) + ")";
  } else if constexpr (library_monostate<T>) {
    return "monostate";
  } else if constexpr (library_variant<T>) {
    if (value.valueless_by_exception()) return "valueless";
    return variant_text(value, std::make_index_sequence<argument_count<T>::value>());
  } else if constexpr (tuple_like<T>) {
    return tuple_text(value, std::make_index_sequence<argument_count<T>::value>());
  } else if constexpr (smart_pointer<T>) {
    return detail::address_text(value.get());
  } else if constexpr (streamable<T>) {
    return detail::streamed_text(__builtin_addressof(value), &put_streamed<T>);
  } else if constexpr (range<T>) {
    return range_text(value);
  } else {
#if defined(SCENARIO_STRICT_FORMS)
    static_assert(no_text_form_for_type<T>::value,
                  "this type has no text form: declare `std::string text_form(const T&)` in the type's namespace, "
                  "or an `operator<<` for it");
    return {};
#else
    return detail::object_bytes_text(__builtin_addressof(value), sizeof(T));
#endif
  }
}

}  // namespace form_detail
}  // namespace scenario
