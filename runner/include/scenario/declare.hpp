#pragma once
// Declaration markers for scenario files:
//
//   SCENARIO(name) { ... }                          a scenario check
//   SCENARIO(name, scenario::ignored("reason")) { ... }
//   SCENARIO(name, scenario::should_fail("text")) { ... }
//   SCENARIO_IN(group, name) { ... }                registered as "group::name"
//   SCENARIO_BENCHMARK(name, b) { b.iter([] { ... }); }
//
// BENCHMARK is the short name of SCENARIO_BENCHMARK; it is left undefined
// when SCENARIO_NO_SHORT_NAMES is defined before the first include, for files
// that also use another library's macro of that name.
//
// Each marker registers its entry; registered_scenarios() hands them to the
// runner in ascending byte order of their names. A program links
// scenario_runner_main for a main() that runs them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "scenario/descriptor.hpp"
#include "scenario/source_position.hpp"

#if !defined(__clang__)
#include <source_location>
#endif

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

// Where the compiler says a marker stands. g++ reports where the marker's
// name begins; clang reports its closing parenthesis, so the name's column
// is found from the length of the marker's arguments instead.
struct MarkerPosition {
  const char* file;
  unsigned line;
  unsigned column;
  bool at_closing;
};

// Where a marker's name argument begins, seen from either end of the marker.
struct NamePlace {
  std::size_t after_opening;  // the marker's own name and "("
  std::size_t before_closing; // the arguments' text, from the name to ")"
};

constexpr std::uint32_t name_column(MarkerPosition marker, NamePlace place) {
  if (!marker.at_closing) return static_cast<std::uint32_t>(marker.column + place.after_opening);
  if (marker.column <= place.before_closing) return 1;
  return static_cast<std::uint32_t>(marker.column - place.before_closing);
}

// A marker's entry, worked out by the compiler: the marker leaves constant
// data behind, no code to build it at start-up.
constexpr RegisteredScenario marked_entry(std::string_view name, TestKind kind, MarkerPosition marker,
                                          NamePlace place, TestEntry entry,
                                          std::initializer_list<Modifier> modifiers = {}) {
  RegisteredScenario e;
  TestDescriptor& d = e.desc;
  d.name = name;
  d.source_path = marker.file;
  d.start_line = d.end_line = marker.line;
  d.start_col = name_column(marker, place);
  d.end_col = d.start_col + static_cast<std::uint32_t>(name.size());
  d.test_type = kind;
  for (const Modifier& m : modifiers) {
    if (m.what == Modifier::What::Ignore) {
      d.ignore = true;
      d.ignore_message = m.text;
    } else {
      d.should_panic = m.text ? PanicExpectation::expected_with(*m.text) : PanicExpectation::expected();
    }
  }
  e.entry = entry;
  return e;
}

// Links a marker's entry into the registry's list: a static object per
// marker, so declaring a scenario allocates nothing.
class Registration {
 public:
  explicit Registration(const RegisteredScenario& scenario) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const RegisteredScenario& scenario() const { return scenario_; }
  const Registration* next() const { return next_; }

 private:
  const RegisteredScenario& scenario_;
  // Set by the next marker's constructor, after this one is built.
  mutable const Registration* next_ = nullptr;
};

// A marker's entry function: runs the body and turns its end into a result.
template <auto Body>
TestResult run_marked() {
  return run_body(Body);
}

}  // namespace detail
}  // namespace scenario

#if defined(__clang__)
#define SCENARIO_DETAIL_MARKER_POSITION \
  (::scenario::detail::MarkerPosition{__builtin_FILE(), __builtin_LINE(), __builtin_COLUMN(), true})
#else
#define SCENARIO_DETAIL_MARKER_POSITION                                                         \
  (::scenario::detail::MarkerPosition{::std::source_location::current().file_name(),           \
                                      ::std::source_location::current().line(),                \
                                      ::std::source_location::current().column(), false})
#endif

// `marker` is the macro's own name as written; `leading` the text of its
// arguments up to the name's end and `rest` that of the ones after it (maybe
// none): together they place the scenario's name in the line.
#define SCENARIO_DETAIL_PLACE(marker, leading, rest) \
  (::scenario::detail::NamePlace{sizeof(marker "(") - 1, sizeof(leading) - 1 + (sizeof(rest) > 1 ? sizeof(rest) + 1 : 0)})

#define SCENARIO_DETAIL_TEST(place, registered_name, kind, name, ...)                            \
  static void name();                                                                           \
  static constexpr ::scenario::RegisteredScenario scenario_entry_##name =                       \
      ::scenario::detail::marked_entry(registered_name, ::scenario::TestKind::kind,             \
                                       SCENARIO_DETAIL_MARKER_POSITION, place,                  \
                                       ::scenario::TestEntry{::scenario::EntryKind::Test,       \
                                                             &::scenario::detail::run_marked<&name>, \
                                                             nullptr},                          \
                                       {__VA_ARGS__});                                          \
  static const ::scenario::detail::Registration scenario_registration_##name{scenario_entry_##name}; \
  static void name()

#define SCENARIO_DETAIL_BENCHMARK(place, name, bencher, ...)                                      \
  static void name(::scenario::Bencher&);                                                        \
  static constexpr ::scenario::RegisteredScenario scenario_entry_##name =                       \
      ::scenario::detail::marked_entry(#name, ::scenario::TestKind::Integration,                \
                                       SCENARIO_DETAIL_MARKER_POSITION, place,                  \
                                       ::scenario::TestEntry{::scenario::EntryKind::Bench, nullptr, &name}, \
                                       {__VA_ARGS__});                                          \
  static const ::scenario::detail::Registration scenario_registration_##name{scenario_entry_##name}; \
  static void name(::scenario::Bencher& bencher)

#define SCENARIO(name, ...)                                                                     \
  SCENARIO_DETAIL_TEST(SCENARIO_DETAIL_PLACE("SCENARIO", #name, #__VA_ARGS__), #name, Integration, name, \
                       __VA_ARGS__)

// The group is a namespace that holds the body, so "a::x" and "b::x" do not
// clash; the recorded position is the group's. A grouped name has the kind
// of a name with a module path, Unit, so that the JUnit report takes the
// group as its class name.
#define SCENARIO_IN(group, name, ...)                                                            \
  namespace group {                                                                             \
  SCENARIO_DETAIL_TEST(SCENARIO_DETAIL_PLACE("SCENARIO_IN", #group ", " #name, #__VA_ARGS__), \
                       #group "::" #name, Unit, name, __VA_ARGS__);                             \
  }                                                                                             \
  void group::name()

#define SCENARIO_BENCHMARK(name, ...)                                                            \
  SCENARIO_DETAIL_BENCHMARK(SCENARIO_DETAIL_PLACE("SCENARIO_BENCHMARK", #name, #__VA_ARGS__), name, \
                            __VA_ARGS__)

#if !defined(SCENARIO_NO_SHORT_NAMES)
#define BENCHMARK(name, ...) \
  SCENARIO_DETAIL_BENCHMARK(SCENARIO_DETAIL_PLACE("BENCHMARK", #name, #__VA_ARGS__), name, __VA_ARGS__)
#endif
