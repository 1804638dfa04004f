#pragma once
// Declaration markers for scenario files:
//
//   SCENARIO(name) { ... }                          a scenario check
//   SCENARIO(name, scenario::ignored("reason")) { ... }
//   SCENARIO(name, scenario::should_fail("text")) { ... }
//   BENCHMARK(name, b) { b.iter([] { ... }); }
//
// Each marker registers its entry; registered_scenarios() hands them to the
// runner in ascending byte order of their names. A program links
// scenario_runner_main for a main() that runs them.

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "scenario/descriptor.hpp"
#include "scenario/source_position.hpp"

namespace scenario {

struct Modifier {
  enum class What : unsigned char { Ignore, ShouldFail } what;
  std::optional<std::string_view> text;
};

constexpr Modifier ignored() { return {Modifier::What::Ignore, std::nullopt}; }
constexpr Modifier ignored(std::string_view reason) { return {Modifier::What::Ignore, reason}; }
constexpr Modifier should_fail() { return {Modifier::What::ShouldFail, std::nullopt}; }
constexpr Modifier should_fail(std::string_view text) { return {Modifier::What::ShouldFail, text}; }

// The termination value of a scenario body: void reports 0, an int reports
// itself; anything but 0 is a failure.
TestResult termination_result(int status);

template <class F>
TestResult run_body(F&& body) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    body();
    return std::nullopt;
  } else {
    return termination_result(static_cast<int>(body()));
  }
}

// All entries registered so far, sorted by name (stable for equal names).
std::span<const RegisteredScenario* const> registered_scenarios();

namespace detail {
struct Registration {
  Registration(std::string_view name, SourceLocation marker, std::size_t name_offset, TestEntry entry,
               std::initializer_list<Modifier> modifiers = {});
};
}  // namespace detail

}  // namespace scenario

#define SCENARIO(name, ...)                                                                      \
  static void name();                                                                            \
  static const ::scenario::detail::Registration scenario_registration_##name{                   \
      #name, SCENARIO_SOURCE_LOCATION, sizeof("SCENARIO(") - 1,                               \
      ::scenario::TestEntry{::scenario::EntryKind::Test, [] { return ::scenario::run_body(name); }, \
                            {}},                                                                 \
      {__VA_ARGS__}};                                                                            \
  static void name()

#define BENCHMARK(name, bencher, ...)                                                            \
  static void name(::scenario::Bencher&);                                                        \
  static const ::scenario::detail::Registration scenario_registration_##name{                   \
      #name, SCENARIO_SOURCE_LOCATION, sizeof("BENCHMARK(") - 1,                              \
      ::scenario::TestEntry{::scenario::EntryKind::Bench, {}, &name}, {__VA_ARGS__}};            \
  static void name(::scenario::Bencher& bencher)
