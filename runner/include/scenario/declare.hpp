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
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "scenario/descriptor.hpp"
#include "scenario/source_position.hpp"

#if !defined(__clang__)
#include <source_location>
#endif

namespace scenario {

struct Modifier {
  enum class What : unsigned char { Ignore, ShouldFail, Nothing } what;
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
// A closure on the heap that the runner calls, and destroys when the
// process ends.
struct OwnedBody {
  void* object;
  void (*call)(void* object);
  void (*destroy)(void* object) noexcept;
};
void register_owned_body(std::string name, OwnedBody body, SourcePosition where,
                         std::initializer_list<Modifier> modifiers);
}  // namespace detail

// Registers a scenario at run time (from data read at start-up, say),
// before the registry is read: the runner keeps the name and the body (any
// callable, its result ignored) for the rest of the process. A name that
// holds "::" has the kind of a grouped name. The static markers do not come
// this way: they allocate nothing.
template <class Body>
  requires(std::is_invocable_v<Body&> && !std::is_convertible_v<Body, TestFunction>)
void register_scenario(std::string name, Body body, SourcePosition where = SCENARIO_HERE,
                       std::initializer_list<Modifier> modifiers = {}) {
  detail::register_owned_body(std::move(name),
                              {new Body(std::move(body)),
                               [](void* object) { static_cast<void>((*static_cast<Body*>(object))()); },
                               [](void* object) noexcept { delete static_cast<Body*>(object); }},
                              where, modifiers);
}
void register_scenario(std::string name, TestFunction run, SourcePosition where = SCENARIO_HERE,
                       std::initializer_list<Modifier> modifiers = {});
// The same with a function and a context of the caller's, which must
// outlive the run.
void register_scenario(std::string name, ContextTestFunction run, const void* context,
                       SourcePosition where = SCENARIO_HERE, std::initializer_list<Modifier> modifiers = {});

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
constexpr RegisteredScenario marked_entry_from(std::string_view name, TestKind kind, MarkerPosition marker,
                                               NamePlace place, TestEntry entry, const Modifier* modifiers,
                                               std::size_t count) {
  RegisteredScenario e;
  TestDescriptor& d = e.desc;
  d.name = name;
  d.source_path = marker.file;
  d.start_line = d.end_line = marker.line;
  d.start_col = name_column(marker, place);
  d.end_col = d.start_col + static_cast<std::uint32_t>(name.size());
  d.test_type = kind;
  for (std::size_t i = 0; i < count; ++i) {
    const Modifier& m = modifiers[i];
    if (m.what == Modifier::What::Nothing) continue;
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

// The modifiers a marker was given after its name.
struct ModifierList {
  Modifier items[8]{};
  std::size_t count = 0;
  constexpr ModifierList() = default;
  template <class... M>
    requires(sizeof...(M) <= 8 && (std::same_as<M, Modifier> && ...))
  constexpr ModifierList(M... modifiers) : items{modifiers...}, count(sizeof...(M)) {}
};

// Declared as `CheckedModifiers<T> list(arguments)`: modifiers make it a
// variable, while parameter declarations (`int n`, a marker misused as a
// function) make it a function, which one static_assert then names.
template <class Tag>
inline constexpr bool marker_argument_is_a_modifier = false;
#define SCENARIO_DETAIL_MARKER_TAKES                                                                  \
  "a scenario marker takes its name (SCENARIO_IN and SCENARIO_F a group or fixture first), then only " \
  "modifiers such as scenario::ignored(\"why\") or scenario::should_fail(\"text\"); a scenario takes "  \
  "no parameters: for one scenario per value, see SCENARIO_P or scenario::register_scenario"

template <class Tag>
struct CheckedModifiers : ModifierList {
  template <class... M>
    requires(sizeof...(M) <= 8 && (std::same_as<M, Modifier> && ...))
  constexpr CheckedModifiers(M... modifiers) : ModifierList(modifiers...) {}
  // Values that are not modifiers (`SCENARIO(name, 5)`).
  template <class... M>
    requires(!(std::same_as<M, Modifier> && ...))
  constexpr CheckedModifiers(M...) {
    static_assert(marker_argument_is_a_modifier<Tag>, SCENARIO_DETAIL_MARKER_TAKES);
  }
};

// A marker's entry, worked out by the compiler: the marker leaves constant
// data behind, no code to build it at start-up.
constexpr RegisteredScenario marked_entry(std::string_view name, TestKind kind, MarkerPosition marker,
                                          NamePlace place, TestEntry entry, ModifierList first = {},
                                          ModifierList more = {}) {
  Modifier all[16]{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < first.count; ++i) all[count++] = first.items[i];
  for (std::size_t i = 0; i < more.count; ++i) all[count++] = more.items[i];
  return marked_entry_from(name, kind, marker, place, entry, all, count);
}

// Adds a marker's entry to the registry at start-up: a static object per
// marker that holds nothing, since the registry's own array of pointers is
// the only list of the entries (a byte each instead of a list node of 16).
class Registration {
 public:
  explicit Registration(const RegisteredScenario& scenario) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

// A marker's entry function: runs the body and turns its end into a result.
template <auto Body>
TestResult run_marked() {
  return run_body(Body);
}

// Runs a fixture's steps in order: set-up, the body unless set-up failed
// (ended by an exception, or noted a non-fatal failure), then tear-down
// whatever happened before. The first failure is the scenario's; the
// others are reported and go no further.
using FixtureStep = void (*)(void* fixture);
void run_fixture_steps(void* fixture, FixtureStep set_up, FixtureStep body, FixtureStep tear_down);

// The steps of a fixture case, by the members the fixture has. A fixture
// that names a base in `scenario_detail_virtual_steps` has its SetUp and
// TearDown called through that base, virtually, whatever access its own
// overrides have. The generated case befriends this, so a protected SetUp
// counts.
struct FixtureSteps {
  template <class Case>
  static void set_up(void* fixture) {
    Case& c = *static_cast<Case*>(fixture);
    if constexpr (requires { typename Case::scenario_detail_virtual_steps; }) {
      static_cast<typename Case::scenario_detail_virtual_steps&>(c).scenario_detail_set_up();
    } else if constexpr (requires { c.SetUp(); }) {
      c.SetUp();
    }
  }
  template <class Case>
  static void body(void* fixture) {
    static_cast<Case*>(fixture)->scenario_detail_body();
  }
  // A suite's set-up and tear-down around all of its scenarios, for
  // fixtures that have them (static SetUpTestSuite and TearDownTestSuite).
  template <class Case>
  static void set_up_suite() {
    Case::SetUpTestSuite();
  }
  template <class Case>
  static void tear_down_suite() {
    Case::TearDownTestSuite();
  }
  template <class Case>
  static void tear_down(void* fixture) {
    Case& c = *static_cast<Case*>(fixture);
    if constexpr (requires { typename Case::scenario_detail_virtual_steps; }) {
      static_cast<typename Case::scenario_detail_virtual_steps&>(c).scenario_detail_tear_down();
    } else if constexpr (requires { c.TearDown(); }) {
      c.TearDown();
    }
  }
};

// On the heap, as a fixture may be larger than a worker's stack allows.
template <class Case>
TestResult run_fixture_case() {
  struct Held {
    Case* fixture;
    ~Held() { delete fixture; }
  } const held{new Case()};
  run_fixture_steps(held.fixture, &FixtureSteps::set_up<Case>, &FixtureSteps::body<Case>,
                    &FixtureSteps::tear_down<Case>);
  return std::nullopt;
}

// Called once, when the registry is first read, before it is sorted: for
// markers that register scenarios from values they learn at start-up
// (one scenario per value of a list that another marker gives).
void at_first_registry_read(void (*expand)());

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

// The arguments after a marker's name, checked to be modifiers: anything
// else (a parameter list, say) stops the build with one error that says
// what the marker takes.
#define SCENARIO_DETAIL_MODIFIERS(...) __VA_OPT__(, SCENARIO_DETAIL_CHECKED_MODIFIERS(__VA_ARGS__))
#define SCENARIO_DETAIL_CHECKED_MODIFIERS(...)                                                             \
  [](auto scenario_detail_tag) constexpr {                                                                \
    ::scenario::detail::CheckedModifiers<decltype(scenario_detail_tag)> scenario_detail_list(__VA_ARGS__); \
    if constexpr (::std::is_function_v<decltype(scenario_detail_list)>) {                                 \
      static_assert(::scenario::detail::marker_argument_is_a_modifier<decltype(scenario_detail_tag)>,     \
                    SCENARIO_DETAIL_MARKER_TAKES);                                                         \
      return ::scenario::detail::ModifierList{};                                                         \
    } else {                                                                                              \
      return ::scenario::detail::ModifierList(scenario_detail_list);                                      \
    }                                                                                                     \
  }(0)

// Pastes after expanding: the generated names carry the marker's
// __COUNTER__, and a name built by a macro is recorded as it expands.
#define SCENARIO_DETAIL_CAT_(a, b) a##b
#define SCENARIO_DETAIL_CAT(a, b) SCENARIO_DETAIL_CAT_(a, b)
#define SCENARIO_DETAIL_TEXT_(...) #__VA_ARGS__
#define SCENARIO_DETAIL_TEXT(...) SCENARIO_DETAIL_TEXT_(__VA_ARGS__)
// Every name a marker generates begins with `scenario_detail_`, a prefix
// reserved to the runner, and ends with the counter: no two markers of a
// file, and no name a scenario file writes, can meet them.
#define SCENARIO_DETAIL_UNIQUE(what) SCENARIO_DETAIL_CAT(scenario_detail_##what##_, __COUNTER__)

// A marker's entry keeps its type's own alignment: g++ gives a static
// object of 32 bytes or more a 32-byte alignment of its own accord, which
// pads each 144-byte entry to 160 (1.6 MB over 100,000 markers).
#define SCENARIO_DETAIL_ENTRY_ALIGNMENT alignas(::scenario::RegisteredScenario)

#define SCENARIO_DETAIL_TEST(place, registered_name, kind, name, ...)                            \
  static void name();                                                                           \
  SCENARIO_DETAIL_ENTRY_ALIGNMENT static constexpr ::scenario::RegisteredScenario scenario_entry_##name = \
      ::scenario::detail::marked_entry(registered_name, ::scenario::TestKind::kind,             \
                                       SCENARIO_DETAIL_MARKER_POSITION, place,                  \
                                       ::scenario::TestEntry{::scenario::EntryKind::Test,       \
                                                             &::scenario::detail::run_marked<&name>, \
                                                             nullptr, nullptr, nullptr},        \
                                       {} SCENARIO_DETAIL_MODIFIERS(__VA_ARGS__));                                          \
  static const ::scenario::detail::Registration scenario_registration_##name{scenario_entry_##name}; \
  static void name()

#define SCENARIO_DETAIL_BENCHMARK(place, name, bencher, ...)                                      \
  static void name(::scenario::Bencher&);                                                        \
  SCENARIO_DETAIL_ENTRY_ALIGNMENT static constexpr ::scenario::RegisteredScenario scenario_entry_##name = \
      ::scenario::detail::marked_entry(SCENARIO_DETAIL_TEXT(name), ::scenario::TestKind::Integration, \
                                       SCENARIO_DETAIL_MARKER_POSITION, place,                  \
                                       ::scenario::TestEntry{::scenario::EntryKind::Bench, nullptr, &name, \
                                                             nullptr, nullptr},                 \
                                       {} SCENARIO_DETAIL_MODIFIERS(__VA_ARGS__));                                          \
  static const ::scenario::detail::Registration scenario_registration_##name{scenario_entry_##name}; \
  static void name(::scenario::Bencher& bencher)

// Hands the arguments on once more, so that a generated or macro-built name
// is expanded before it is pasted.
#define SCENARIO_DETAIL_TEST_EXPANDED(place, registered_name, kind, name, ...) \
  SCENARIO_DETAIL_TEST(place, registered_name, kind, name, __VA_ARGS__)

#define SCENARIO(name, ...)                                                                     \
  SCENARIO_DETAIL_TEST_EXPANDED(SCENARIO_DETAIL_PLACE("SCENARIO", #name, #__VA_ARGS__),          \
                                SCENARIO_DETAIL_TEXT(name), Integration, name, __VA_ARGS__)

// The body is a plain function at the marker's place, under a generated
// name: it sees what a function written there would see, whatever the group
// and the name are called. The recorded position is the group's. A grouped
// name has the kind of a name with a module path, Unit, so that the JUnit
// report takes the group as its class name.
#define SCENARIO_IN(group, name, ...)                                                            \
  SCENARIO_DETAIL_TEST_EXPANDED(SCENARIO_DETAIL_PLACE("SCENARIO_IN", #group ", " #name, #__VA_ARGS__), \
                       SCENARIO_DETAIL_TEXT(group) "::" SCENARIO_DETAIL_TEXT(name), Unit,       \
                       SCENARIO_DETAIL_UNIQUE(case), __VA_ARGS__)

// A fresh fixture per scenario: the body is a member of a class derived from
// it (in an unnamed namespace, so that no other file's class of the same
// generated name shares its virtual table), so it sees the fixture's members.
// `run` is the entry template (given the case), `first` the modifiers the
// marker itself adds ({} for none), then the user's.
#define SCENARIO_DETAIL_FIXTURE_CASE(id, fixture, place, registered_name, run, first, ...)      \
  namespace {                                                                                   \
  struct id final : fixture {                                                                   \
    using scenario_detail_fixture = fixture;                                                    \
    void scenario_detail_body();                                                                \
    friend struct ::scenario::detail::FixtureSteps;                                             \
  };                                                                                            \
  }                                                                                             \
  SCENARIO_DETAIL_ENTRY_ALIGNMENT static constexpr ::scenario::RegisteredScenario SCENARIO_DETAIL_CAT(id, _entry) = \
      ::scenario::detail::marked_entry(registered_name, ::scenario::TestKind::Unit,             \
                                       SCENARIO_DETAIL_MARKER_POSITION, place,                  \
                                       ::scenario::TestEntry{::scenario::EntryKind::Test, &run<id>, \
                                                             nullptr, nullptr, nullptr},        \
                                       first SCENARIO_DETAIL_MODIFIERS(__VA_ARGS__));           \
  static const ::scenario::detail::Registration SCENARIO_DETAIL_CAT(id, _registration){         \
      SCENARIO_DETAIL_CAT(id, _entry)};                                                         \
  void id::scenario_detail_body()

#define SCENARIO_F(fixture, name, ...)                                                           \
  SCENARIO_DETAIL_FIXTURE_CASE(SCENARIO_DETAIL_UNIQUE(case), fixture,                            \
                               SCENARIO_DETAIL_PLACE("SCENARIO_F", #fixture ", " #name, #__VA_ARGS__), \
                               SCENARIO_DETAIL_TEXT(fixture) "::" SCENARIO_DETAIL_TEXT(name),       \
                               ::scenario::detail::run_fixture_case, {}, __VA_ARGS__)

#define SCENARIO_BENCHMARK(name, ...)                                                            \
  SCENARIO_DETAIL_BENCHMARK(SCENARIO_DETAIL_PLACE("SCENARIO_BENCHMARK", #name, #__VA_ARGS__), name, \
                            __VA_ARGS__)

#if !defined(SCENARIO_NO_SHORT_NAMES)
#define BENCHMARK(name, ...) \
  SCENARIO_DETAIL_BENCHMARK(SCENARIO_DETAIL_PLACE("BENCHMARK", #name, #__VA_ARGS__), name, __VA_ARGS__)
#endif
