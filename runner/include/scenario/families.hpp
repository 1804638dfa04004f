#pragma once
// One body, many scenarios:
//
//   SCENARIO_TYPED(group, name, T, int, long, std::string) { ... T ... }
//       one scenario per type, registered as "group/0::name",
//       "group/1::name", ... in the order the types are given (the index,
//       not the type's name, which the language cannot give as written);
//   SCENARIO_P(group, name, value, {1, 2, 3}) { ... value ... }
//       one scenario per value of a braced list, a range (a container, a
//       view) or a function that returns one, registered as
//       "group::name/<value>" when every value's text form is short, unique
//       and made of letters, digits and "_.+-", else "group::name/<index>".
//
// Both register when the program starts; their bodies are plain function
// templates at the marker's place, as the other markers' bodies are.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <set>
#include <string_view>
#include <string>
#include <type_traits>
#include <vector>

#include "scenario/declare.hpp"
#include "scenario/text_form.hpp"

namespace scenario::detail {

template <class... T>
struct TypeList {};

template <class Registrar, class... T>
bool register_typed(const char* group, const char* name, SourcePosition where) {
  std::size_t index = 0;
  ((register_scenario(std::string(group) + "/" + std::to_string(index++) + "::" + name,
                      Registrar::template entry<T>(), where)),
   ...);
  return true;
}

// The scenario's label for each value: the text forms when they all make
// short names a filter can hold, else the indices.
template <class V>
std::vector<std::string> value_labels(const std::vector<V>& values) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  bool usable = true;
  for (const V& v : values) {
    // A text names its scenario as it is, without the quotes of its form.
    std::string text;
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      text = std::string(std::string_view(v));
    } else {
      text = ::scenario::text_form(v);
    }
    usable = usable && !text.empty() && text.size() <= 24 && seen.insert(text).second;
    for (const char c : text)
      usable = usable && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '+' || c == '-');
    labels.push_back(std::move(text));
  }
  if (!usable)
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = std::to_string(i);
  return labels;
}

template <class V>
std::vector<V> values_of(std::initializer_list<V> values) {
  return std::vector<V>(values);
}

template <class R>
auto values_of(const R& source) {
  if constexpr (std::is_invocable_v<const R&>) {
    return values_of(std::invoke(source));
  } else {
    using V = std::remove_cvref_t<decltype(*std::begin(source))>;
    return std::vector<V>(std::begin(source), std::end(source));
  }
}

// Call is the marker's captureless lambda, which calls the body with a value.
template <class V, class Call>
TestResult run_value(const void* value) {
  Call{}(*static_cast<const V*>(value));
  return std::nullopt;
}

template <class V, class Call>
bool register_values(const char* group, const char* name, SourcePosition where, std::vector<V> values, Call) {
  // One list per marker (each has a lambda type of its own), kept for the
  // rest of the process: the scenarios' contexts point into it.
  static const std::vector<V> kept = std::move(values);
  const std::vector<std::string> labels = value_labels(kept);
  for (std::size_t i = 0; i < kept.size(); ++i)
    register_scenario(std::string(group) + "::" + name + "/" + labels[i], &run_value<V, Call>, &kept[i], where);
  return true;
}

// Where the marker's group stands, as the other markers record it.
constexpr SourcePosition group_position(MarkerPosition marker, NamePlace place) {
  return {marker.file, marker.line, name_column(marker, place)};
}

}  // namespace scenario::detail

#define SCENARIO_DETAIL_GROUP_POSITION(marker, leading, rest) \
  ::scenario::detail::group_position(SCENARIO_DETAIL_MARKER_POSITION, SCENARIO_DETAIL_PLACE(marker, leading, rest))

#define SCENARIO_DETAIL_TYPED(id, where, group, name, type_name, ...)                            \
  template <class type_name>                                                                    \
  static void id();                                                                             \
  namespace {                                                                                   \
  struct SCENARIO_DETAIL_CAT(id, _registrar) {                                                  \
    template <class type_name>                                                                  \
    static ::scenario::TestFunction entry() {                                                   \
      return &::scenario::detail::run_marked<&id<type_name>>;                                   \
    }                                                                                           \
  };                                                                                            \
  }                                                                                             \
  static const bool SCENARIO_DETAIL_CAT(id, _registered) =                                      \
      ::scenario::detail::register_typed<SCENARIO_DETAIL_CAT(id, _registrar), __VA_ARGS__>(     \
          SCENARIO_DETAIL_TEXT(group), SCENARIO_DETAIL_TEXT(name), where);                      \
  template <class type_name>                                                                    \
  static void id()

#define SCENARIO_TYPED(group, name, type_name, ...)                                                    \
  SCENARIO_DETAIL_TYPED(SCENARIO_DETAIL_UNIQUE(case),                                                  \
                        SCENARIO_DETAIL_GROUP_POSITION("SCENARIO_TYPED", #group ", " #name,            \
                                                       #type_name ", " #__VA_ARGS__),                  \
                        group, name, type_name, __VA_ARGS__)

#define SCENARIO_DETAIL_VALUES(id, where, group, name, value, ...)                                \
  static void id(const auto& value);                                                             \
  static const bool SCENARIO_DETAIL_CAT(id, _registered) = ::scenario::detail::register_values(  \
      SCENARIO_DETAIL_TEXT(group), SCENARIO_DETAIL_TEXT(name), where,                            \
      ::scenario::detail::values_of(__VA_ARGS__), [](const auto& v) { id(v); });                 \
  static void id(const auto& value)

#define SCENARIO_P(group, name, value, ...)                                                            \
  SCENARIO_DETAIL_VALUES(SCENARIO_DETAIL_UNIQUE(case),                                                 \
                         SCENARIO_DETAIL_GROUP_POSITION("SCENARIO_P", #group ", " #name,               \
                                                        #value ", " #__VA_ARGS__),                     \
                         group, name, value, __VA_ARGS__)
