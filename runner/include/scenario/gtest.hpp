#pragma once
// GoogleTest's spelling over the runner: a test file written for GoogleTest
// builds and runs unchanged when this header stands in for <gtest/gtest.h>
// (the `gtest/gtest.h` of runner/gtest-include/ includes it; CMake target
// ScenarioRunner::gtest_main). Each TEST is a scenario named "Suite::Name",
// run on a worker of its own with its output captured.
//
// Where GoogleTest and the runner's own checks differ, these macros keep
// GoogleTest's meaning: EXPECT_EQ of two `const char*` compares the
// pointers, EXPECT_STREQ the texts, EXPECT_DOUBLE_EQ allows 4 ULPs,
// EXPECT_EQ(0, pointer) compares with the null pointer. An ASSERT_ ends the
// scenario by unwinding (GoogleTest returns from the calling function), so it
// also ends a test from inside a helper function; TearDown still runs.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if !defined(SCENARIO_NO_SHORT_NAMES)
#define SCENARIO_NO_SHORT_NAMES
#endif
#include "scenario/check.hpp"
#include "scenario/declare.hpp"
#include "scenario/gtest_listeners.hpp"

#pragma GCC diagnostic push
// GoogleTest compares floating-point values exactly where asked to, and
// values of mixed signedness as the language converts them.
#pragma GCC diagnostic ignored "-Wfloat-equal"
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace testing {

// What a streamed `<<` after a check collects.
class Message {
 public:
  Message() = default;
  Message(const Message& other) : text_(other.str()) {}
  template <class T>
  Message& operator<<(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) {
        out() << "(null)";
        return *this;
      }
    }
    out() << value;
    return *this;
  }
  Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    out() << manipulator;
    return *this;
  }
  Message& operator<<(const Message& other) {
    out() << other.str();
    return *this;
  }
  Message& operator<<(bool value) {
    out() << (value ? "true" : "false");
    return *this;
  }
  std::string str() const { return stream_ ? stream_->str() : text_; }
  bool empty() const { return str().empty(); }

 private:
  std::ostringstream& out() {
    if (!stream_) {
      stream_ = std::make_unique<std::ostringstream>();
      *stream_ << text_;
    }
    return *stream_;
  }
  std::string text_;
  std::unique_ptr<std::ostringstream> stream_;
};

// A predicate's verdict with its explanation, as EXPECT_TRUE takes it.
class AssertionResult {
 public:
  explicit AssertionResult(bool success) : success_(success) {}
  explicit operator bool() const { return success_; }
  AssertionResult operator!() const {
    AssertionResult negated(!success_);
    negated.message_ = message_;
    return negated;
  }
  template <class T>
  AssertionResult& operator<<(const T& value) {
    Message m;
    m << value;
    message_ += m.str();
    return *this;
  }
  const char* message() const { return message_.c_str(); }
  const char* failure_message() const { return message(); }

 private:
  bool success_;
  std::string message_;
};

inline AssertionResult AssertionSuccess() { return AssertionResult(true); }
inline AssertionResult AssertionFailure() { return AssertionResult(false); }
inline AssertionResult AssertionFailure(const Message& message) { return AssertionFailure() << message.str(); }

// Every scenario's fixture. SetUp and TearDown run around the body, the
// suite's SetUpTestSuite once before its first scenario and TearDownTestSuite
// when the process ends.
class Test {
 public:
  virtual ~Test() = default;
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  static bool HasFatalFailure() { return false; }
  static bool HasNonfatalFailure() { return ::scenario::detail::failure_noted(); }
  static bool HasFailure() { return HasNonfatalFailure(); }
  static bool IsSkipped() { return false; }
  static void RecordProperty(const std::string&, const std::string&) {}
  static void RecordProperty(const std::string&, long long) {}

  // The runner's way in: SetUp and TearDown are called virtually, through
  // this class, whatever access a fixture's overrides have.
  using scenario_detail_virtual_steps = Test;
  void scenario_detail_set_up() { SetUp(); }
  void scenario_detail_tear_down() { TearDown(); }

 protected:
  Test() = default;
  virtual void SetUp() {}
  virtual void TearDown() {}
};

namespace internal {
// The parameter of the scenario being built: read by WithParamInterface's
// constructor, so that GetParam() answers on any thread afterwards.
inline thread_local const void* current_parameter = nullptr;
}  // namespace internal

template <class T>
class WithParamInterface {
 public:
  using ParamType = T;
  virtual ~WithParamInterface() = default;
  const ParamType& GetParam() const { return *parameter_; }

 protected:
  WithParamInterface() : parameter_(static_cast<const T*>(internal::current_parameter)) {}

 private:
  const T* parameter_;
};

template <class T>
class TestWithParam : public Test, public WithParamInterface<T> {};

template <class... T>
struct Types {};

// What a parameterized suite's instantiation names its scenarios by.
template <class T>
struct TestParamInfo {
  T param;
  std::size_t index;
};

struct PrintToStringParamName {
  template <class T>
  std::string operator()(const TestParamInfo<T>& info) const {
    return ::scenario::text_form(info.param);
  }
};

template <class T>
std::string PrintToString(const T& value) {
  return ::scenario::text_form(value);
}

// The command line is read by RUN_ALL_TESTS; GoogleTest's own flags
// (--gtest_filter, --gtest_list_tests, --gtest_output=xml:PATH,
// --gtest_color, --gtest_also_run_disabled_tests) are taken out of it and
// given to the runner in its own words.
void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest();

}  // namespace testing

namespace scenario::gtest_detail {

// The runner's arguments for a GoogleTest command line: gtest flags are
// translated, others are passed on. `names` are the registered scenarios'.
std::vector<std::string> translate_arguments(const std::vector<std::string>& arguments,
                                             const std::vector<std::string_view>& names);
// Whether `name` ("Suite.Name") matches GoogleTest's filter (patterns with
// * and ?, separated by ':', negative ones after '-').
bool filter_matches(std::string_view filter, std::string_view name);
int run_all_tests();

// Within 4 units in the last place, and never for NaN.
bool almost_equal(float a, float b);
bool almost_equal(double a, double b);
bool texts_equal(const char* a, const char* b, bool ignore_case);
std::string quoted_c_text(const char* text);

// The current thread's SCOPED_TRACE lines, innermost last, appended to the
// failures raised while they are in scope.
class ScopedTrace {
 public:
  ScopedTrace(SourcePosition where, const std::string& message);
  ~ScopedTrace();
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

  const std::string& text() const { return text_; }
  const ScopedTrace* outer() const { return outer_; }

 private:
  std::string text_;
  const ScopedTrace* outer_;
};

// A check's verdict. A failure carries what its message shows: a
// comparison's operator and the values' text forms, or a whole text.
struct Result {
  bool passed = true;
  std::string_view op;  // empty: `left` is the whole text
  std::string left;
  std::string right;
  std::string tolerance;  // for EXPECT_NEAR
  explicit operator bool() const { return passed; }
};

inline Result failed_with(std::string text) { return {false, {}, std::move(text), {}, {}}; }

// Raises a failed check with the streamed message: fatal ones unwind.
void raise(const Result& result, SourcePosition where, bool fatal, const std::string& message);

struct Failure {
  const Result& result;
  SourcePosition where;
  bool fatal;
  void operator=(const ::testing::Message& message) const { raise(result, where, fatal, message.str()); }
};

// SUCCEED() and GTEST_SKIP(): parts that fail nothing, for the listeners
// and the test's result.
void report_part(::testing::TestPartResult::Type type, SourcePosition where, const std::string& message);

struct Success {
  SourcePosition where;
  void operator=(const ::testing::Message& message) const {
    report_part(::testing::TestPartResult::kSuccess, where, message.str());
  }
};

struct Skip {
  SourcePosition where;
  void operator=(const ::testing::Message& message) const {
    report_part(::testing::TestPartResult::kSkip, where, message.str());
  }
};

template <class T>
std::string shown(const T& value) {
  if constexpr (HasTextForm<T>) {
    return ::scenario::text_form(value);
  } else {
    // What GoogleTest shows too, whatever SCENARIO_STRICT_FORMS says.
    return ::scenario::detail::object_bytes_text(std::addressof(value), sizeof(T));
  }
}

template <class T>
inline constexpr bool plain_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// GoogleTest's equality: the values' own ==, so two C strings compare as
// pointers; an integer against a pointer is GoogleTest's null literal.
template <class A, class B>
bool equal(const A& a, const B& b) {
  if constexpr (std::is_integral_v<A> && std::is_pointer_v<B>) {
    return a == 0 && b == nullptr;
  } else if constexpr (plain_integer_v<A> && plain_integer_v<B>) {
    using C = std::common_type_t<A, B>;
    return static_cast<C>(a) == static_cast<C>(b);
  } else {
    return a == b;
  }
}

template <class A, class B>
bool less(const A& a, const B& b) {
  if constexpr (plain_integer_v<A> && plain_integer_v<B>) {
    using C = std::common_type_t<A, B>;
    return static_cast<C>(a) < static_cast<C>(b);
  } else {
    return a < b;
  }
}

template <class A, class B>
Result compare(std::string_view op, bool holds, const A& a, const B& b) {
  if (holds) return {};
  return {false, op, shown(a), shown(b), {}};
}

template <class A, class B>
Result eq(const A& a, const B& b) { return compare("==", equal(a, b), a, b); }
template <class A, class B>
Result ne(const A& a, const B& b) { return compare("!=", !equal(a, b), a, b); }
template <class A, class B>
Result lt(const A& a, const B& b) { return compare("<", less(a, b), a, b); }
template <class A, class B>
Result le(const A& a, const B& b) { return compare("<=", !less(b, a), a, b); }
template <class A, class B>
Result gt(const A& a, const B& b) { return compare(">", less(b, a), a, b); }
template <class A, class B>
Result ge(const A& a, const B& b) { return compare(">=", !less(a, b), a, b); }

template <class Condition>
Result truth(const Condition& condition, bool expected, const char* text) {
  if (static_cast<bool>(condition) == expected) return {};
  std::string shown_text = std::string("`") + text + "` is " + (expected ? "false" : "true");
  if constexpr (std::is_same_v<Condition, ::testing::AssertionResult>) {
    if (*condition.message()) shown_text += std::string(": ") + condition.message();
  }
  return failed_with(std::move(shown_text));
}

Result text_compare(const char* a, const char* b, bool want_equal, bool ignore_case);

template <class T>
Result float_eq(T a, T b) {
  if (almost_equal(a, b)) return {};
  return {false, "== (within 4 ULPs)", shown(a), shown(b), {}};
}

template <class A, class B, class E>
Result near(const A& a, const B& b, const E& error) {
  const double diff = std::fabs(static_cast<double>(a) - static_cast<double>(b));
  if (diff <= static_cast<double>(error)) return {};
  return {false, "near", shown(a), shown(b), shown(error)};
}

std::string thrown_now();

template <class Expected, class Run>
Result throws(Run run, const char* statement, const char* type) {
  std::string thrown = "nothing";
  try {
    run();
  } catch (const CheckFailure&) {
    throw;
  } catch (const Expected&) {
    return {};
  } catch (...) {
    thrown = thrown_now();
  }
  return failed_with(std::string("`") + statement + "` does not throw " + type + "\n     thrown: " + thrown);
}

template <class Run>
Result throws_any(Run run, const char* statement) {
  try {
    run();
  } catch (const CheckFailure&) {
    throw;
  } catch (...) {
    (void)thrown_now();
    return {};
  }
  return failed_with(std::string("`") + statement + "` throws nothing");
}

template <class Run>
Result throws_nothing(Run run, const char* statement) {
  try {
    run();
    return {};
  } catch (const CheckFailure&) {
    throw;
  } catch (...) {
    return failed_with(std::string("`") + statement + "` throws\n     thrown: " + thrown_now());
  }
}

// SetUpTestSuite once per fixture, before its first scenario; its
// TearDownTestSuite when the process ends.
template <class Fixture>
std::once_flag suite_once;

template <class Case>
void run_in_suite() {
  std::call_once(suite_once<typename Case::scenario_detail_fixture>, [] {
    ::scenario::detail::FixtureSteps::set_up_suite<Case>();
    std::atexit(&::scenario::detail::FixtureSteps::tear_down_suite<Case>);
  });
  (void)::scenario::detail::run_fixture_case<Case>();
}

// Runs a test between the listeners' OnTestStart and OnTestEnd, on the
// test's own thread, and keeps its result for UnitTest.
void run_with_events(void (*test)());

template <class Case>
TestResult run_case() {
  run_with_events(&run_in_suite<Case>);
  return std::nullopt;
}

// GoogleTest's way to leave a test out: a suite or case name that begins
// with DISABLED_ makes the scenario ignored.
constexpr Modifier disabled_if_named(std::string_view name) {
  const bool disabled = name.starts_with("DISABLED_") || name.find("::DISABLED_") != std::string_view::npos ||
                        name.find("/DISABLED_") != std::string_view::npos;
  return disabled ? ignored("disabled") : Modifier{Modifier::What::Nothing, std::nullopt};
}

// Registers one scenario, named and placed by the caller.
void add_case(std::string name, TestFunction run, SourcePosition where);
void add_case(std::string name, ContextTestFunction run, const void* context, SourcePosition where);

// Typed suites: one scenario per type, named "Suite/index::Name".
template <template <class> class Case, class T, class... Rest>
void add_typed(const std::string& prefix, const char* name, SourcePosition where, std::size_t index) {
  add_case(prefix + std::to_string(index) + "::" + name, &run_case<Case<T>>, where);
  if constexpr (sizeof...(Rest) > 0) add_typed<Case, Rest...>(prefix, name, where, index + 1);
}

template <class Types>
struct TypedRegistrar;
template <class... T>
struct TypedRegistrar<::testing::Types<T...>> {
  template <template <class> class Case>
  static bool add(const std::string& prefix, const char* name, SourcePosition where) {
    if constexpr (sizeof...(T) > 0) add_typed<Case, T...>(prefix, name, where, 0);
    return true;
  }
};
template <class T>
struct TypedRegistrar {  // a single type, GoogleTest accepts it as a list
  template <template <class> class Case>
  static bool add(const std::string& prefix, const char* name, SourcePosition where) {
    add_typed<Case, T>(prefix, name, where, 0);
    return true;
  }
};

// Type-parameterized suites: the cases a REGISTER_TYPED_TEST_SUITE_P names,
// instantiated per type of an INSTANTIATE_TYPED_TEST_SUITE_P.
template <template <class> class... Case>
struct Cases {};
template <class>
struct NoCase {};

std::vector<std::string> split_names(const char* names);

template <class T, template <class> class... Case>
void add_pattern_for_type(const std::string& prefix, const std::vector<std::string>& names, SourcePosition where,
                          std::size_t index) {
  std::size_t n = 0;
  ((add_case(prefix + std::to_string(index) + "::" + names.at(n++), &run_case<Case<T>>, where)), ...);
}

template <class CaseList, class Types>
struct PatternRegistrar;
template <template <class> class Skip, template <class> class... Case, class... T>
struct PatternRegistrar<Cases<Skip, Case...>, ::testing::Types<T...>> {
  static bool add(const std::string& prefix, const char* names, SourcePosition where) {
    const std::vector<std::string> split = split_names(names);
    std::size_t index = 0;
    ((add_pattern_for_type<T, Case...>(prefix, split, where, index++)), ...);
    return true;
  }
};

// Value-parameterized suites: TEST_P adds a case to its suite, an
// INSTANTIATE_TEST_SUITE_P a list of values; both are combined when the
// registry is first read, whichever came first.
template <class Suite>
struct ParamSuite {
  using Param = typename Suite::ParamType;
  struct Case {
    std::string name;
    ContextTestFunction run;
    SourcePosition where;
  };
  struct Instantiation {
    std::string prefix;
    std::function<std::vector<Param>()> values;
    std::function<std::string(const ::testing::TestParamInfo<Param>&)> namer;
  };
  struct Scenario {
    ContextTestFunction run;
    const Param* value;
  };

  static ParamSuite& get() {
    static ParamSuite suite;
    return suite;
  }

  std::vector<Case> cases;
  std::vector<Instantiation> instantiations;
  std::deque<std::vector<Param>> values;
  std::deque<Scenario> scenarios;
  std::string suite_name;
  bool hooked = false;

  void hook() {
    if (hooked) return;
    hooked = true;
    ::scenario::detail::at_first_registry_read(&expand);
  }

  static TestResult run_scenario(const void* context) {
    const Scenario& s = *static_cast<const Scenario*>(context);
    ::testing::internal::current_parameter = s.value;
    return s.run(nullptr);
  }

  static void expand() {
    ParamSuite& suite = get();
    for (const Instantiation& inst : suite.instantiations) {
      const std::vector<Param>& list = suite.values.emplace_back(inst.values());
      const std::string prefix = inst.prefix.empty() ? suite.suite_name : inst.prefix + "/" + suite.suite_name;
      for (const Case& c : suite.cases) {
        for (std::size_t i = 0; i < list.size(); ++i) {
          const std::string label =
              inst.namer ? inst.namer(::testing::TestParamInfo<Param>{list[i], i}) : std::to_string(i);
          const Scenario& s = suite.scenarios.emplace_back(Scenario{c.run, &list[i]});
          add_case(prefix + "::" + c.name + "/" + label, &run_scenario, &s, c.where);
        }
      }
    }
  }
};

template <class Case>
TestResult run_param_case(const void*) {
  return run_case<Case>();
}

template <class Suite, class Case>
bool add_param_case(const char* suite, const char* name, SourcePosition where) {
  ParamSuite<Suite>& s = ParamSuite<Suite>::get();
  s.suite_name = suite;
  s.cases.push_back({name, &run_param_case<Case>, where});
  s.hook();
  return true;
}

// Generators: each yields the list of its values, converted to the
// suite's parameter type when the suite takes them.
template <class... T>
struct ValueArray {
  std::tuple<T...> values;
  template <class P>
  std::vector<P> list() const {
    return std::apply([](const auto&... v) { return std::vector<P>{static_cast<P>(v)...}; }, values);
  }
};

template <class T>
struct ValueList {
  std::vector<T> values;
  template <class P>
  std::vector<P> list() const {
    return std::vector<P>(values.begin(), values.end());
  }
};

template <class P, class G>
std::vector<P> list_of(const G& generator) {
  return generator.template list<P>();
}

template <class... G>
struct CartesianProduct {
  std::tuple<G...> generators;
  template <class P>
  std::vector<P> list() const {
    return product<P>(std::index_sequence_for<G...>{});
  }

 private:
  template <class P, std::size_t... I>
  std::vector<P> product(std::index_sequence<I...>) const {
    std::tuple<std::vector<std::tuple_element_t<I, P>>...> lists{
        list_of<std::tuple_element_t<I, P>>(std::get<I>(generators))...};
    std::vector<P> out;
    std::size_t total = (std::size_t{1} * ... * std::get<I>(lists).size());
    for (std::size_t n = 0; n < total; ++n) {
      std::size_t rest = n;
      std::array<std::size_t, sizeof...(I)> pick{};
      for (std::size_t k = sizeof...(I); k-- > 0;) {
        const std::size_t sizes[] = {std::get<I>(lists).size()...};
        pick[k] = rest % sizes[k];
        rest /= sizes[k];
      }
      out.push_back(P(std::get<I>(lists)[pick[I]]...));
    }
    return out;
  }
};

template <class Suite, class G, class Namer = std::nullptr_t>
bool add_instantiation(const char* prefix, const char* suite, G generator, Namer namer = nullptr) {
  using Param = typename ParamSuite<Suite>::Param;
  ParamSuite<Suite>& s = ParamSuite<Suite>::get();
  s.suite_name = suite;
  typename ParamSuite<Suite>::Instantiation inst{prefix, [generator] { return list_of<Param>(generator); }, {}};
  if constexpr (!std::is_same_v<Namer, std::nullptr_t>) inst.namer = namer;
  s.instantiations.push_back(std::move(inst));
  s.hook();
  return true;
}

}  // namespace scenario::gtest_detail

namespace testing {

template <class... T>
::scenario::gtest_detail::ValueArray<T...> Values(T... values) {
  return {std::tuple<T...>(std::move(values)...)};
}

template <class Container>
auto ValuesIn(const Container& container) {
  using T = std::decay_t<decltype(*std::begin(container))>;
  return ::scenario::gtest_detail::ValueList<T>{std::vector<T>(std::begin(container), std::end(container))};
}

template <class Iterator>
auto ValuesIn(Iterator begin, Iterator end) {
  using T = std::decay_t<decltype(*begin)>;
  return ::scenario::gtest_detail::ValueList<T>{std::vector<T>(begin, end)};
}

template <class T, class Step = int>
::scenario::gtest_detail::ValueList<T> Range(T begin, T end, Step step = 1) {
  std::vector<T> values;
  for (T v = begin; v < end; v = static_cast<T>(v + step)) values.push_back(v);
  return {std::move(values)};
}

inline ::scenario::gtest_detail::ValueList<bool> Bool() { return {{false, true}}; }

template <class... G>
::scenario::gtest_detail::CartesianProduct<G...> Combine(const G&... generators) {
  return {std::tuple<G...>(generators...)};
}

}  // namespace testing

#pragma GCC diagnostic pop

// Applies `macro(context, x)` to each further argument, up to 256 of them.
#define SCENARIO_DETAIL_PARENS ()
#define SCENARIO_DETAIL_EXPAND(...) SCENARIO_DETAIL_EXPAND3(SCENARIO_DETAIL_EXPAND3(SCENARIO_DETAIL_EXPAND3(__VA_ARGS__)))
#define SCENARIO_DETAIL_EXPAND3(...) SCENARIO_DETAIL_EXPAND2(SCENARIO_DETAIL_EXPAND2(SCENARIO_DETAIL_EXPAND2(__VA_ARGS__)))
#define SCENARIO_DETAIL_EXPAND2(...) SCENARIO_DETAIL_EXPAND1(SCENARIO_DETAIL_EXPAND1(SCENARIO_DETAIL_EXPAND1(__VA_ARGS__)))
#define SCENARIO_DETAIL_EXPAND1(...) __VA_ARGS__
#define SCENARIO_DETAIL_FOR_EACH(macro, context, ...) \
  __VA_OPT__(SCENARIO_DETAIL_EXPAND(SCENARIO_DETAIL_FOR_EACH_STEP(macro, context, __VA_ARGS__)))
#define SCENARIO_DETAIL_FOR_EACH_STEP(macro, context, first, ...) \
  macro(context, first) __VA_OPT__(SCENARIO_DETAIL_FOR_EACH_AGAIN SCENARIO_DETAIL_PARENS(macro, context, __VA_ARGS__))
#define SCENARIO_DETAIL_FOR_EACH_AGAIN() SCENARIO_DETAIL_FOR_EACH_STEP

// Keeps an `if` of a check from taking a following `else` of the caller's.
#define SCENARIO_GTEST_BLOCK_ELSE \
  switch (0)                      \
  case 0:                         \
  default:

#define SCENARIO_GTEST_CHECK(result, fatal)                                           \
  SCENARIO_GTEST_BLOCK_ELSE                                                           \
  if (const ::scenario::gtest_detail::Result scenario_gtest_result = (result)) {      \
  } else                                                                              \
    ::scenario::gtest_detail::Failure{scenario_gtest_result, SCENARIO_HERE, fatal} = ::testing::Message()

#define EXPECT_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::eq((a), (b)), false)
#define EXPECT_NE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::ne((a), (b)), false)
#define EXPECT_LT(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::lt((a), (b)), false)
#define EXPECT_LE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::le((a), (b)), false)
#define EXPECT_GT(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::gt((a), (b)), false)
#define EXPECT_GE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::ge((a), (b)), false)
#define ASSERT_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::eq((a), (b)), true)
#define ASSERT_NE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::ne((a), (b)), true)
#define ASSERT_LT(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::lt((a), (b)), true)
#define ASSERT_LE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::le((a), (b)), true)
#define ASSERT_GT(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::gt((a), (b)), true)
#define ASSERT_GE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::ge((a), (b)), true)

#define EXPECT_TRUE(...) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::truth((__VA_ARGS__), true, #__VA_ARGS__), false)
#define EXPECT_FALSE(...) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::truth((__VA_ARGS__), false, #__VA_ARGS__), false)
#define ASSERT_TRUE(...) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::truth((__VA_ARGS__), true, #__VA_ARGS__), true)
#define ASSERT_FALSE(...) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::truth((__VA_ARGS__), false, #__VA_ARGS__), true)

#define EXPECT_STREQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), true, false), false)
#define EXPECT_STRNE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), false, false), false)
#define EXPECT_STRCASEEQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), true, true), false)
#define EXPECT_STRCASENE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), false, true), false)
#define ASSERT_STREQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), true, false), true)
#define ASSERT_STRNE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), false, false), true)
#define ASSERT_STRCASEEQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), true, true), true)
#define ASSERT_STRCASENE(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::text_compare((a), (b), false, true), true)

#define EXPECT_FLOAT_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::float_eq<float>((a), (b)), false)
#define EXPECT_DOUBLE_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::float_eq<double>((a), (b)), false)
#define ASSERT_FLOAT_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::float_eq<float>((a), (b)), true)
#define ASSERT_DOUBLE_EQ(a, b) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::float_eq<double>((a), (b)), true)
#define EXPECT_NEAR(a, b, error) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::near((a), (b), (error)), false)
#define ASSERT_NEAR(a, b, error) SCENARIO_GTEST_CHECK(::scenario::gtest_detail::near((a), (b), (error)), true)

#define EXPECT_THROW(statement, type) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws<type>([&] { statement; }, #statement, #type), false)
#define ASSERT_THROW(statement, type) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws<type>([&] { statement; }, #statement, #type), true)
#define EXPECT_ANY_THROW(statement) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws_any([&] { statement; }, #statement), false)
#define ASSERT_ANY_THROW(statement) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws_any([&] { statement; }, #statement), true)
#define EXPECT_NO_THROW(statement) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws_nothing([&] { statement; }, #statement), false)
#define ASSERT_NO_THROW(statement) \
  SCENARIO_GTEST_CHECK(::scenario::gtest_detail::throws_nothing([&] { statement; }, #statement), true)

#define SUCCEED() ::scenario::gtest_detail::Success{SCENARIO_HERE} = ::testing::Message()
#define ADD_FAILURE() SCENARIO_GTEST_CHECK(::scenario::gtest_detail::failed_with("Failed"), false)
#define FAIL() SCENARIO_GTEST_CHECK(::scenario::gtest_detail::failed_with("Failed"), true)
#define GTEST_SUCCEED() SUCCEED()
#define GTEST_FAIL() FAIL()
// The runner has no verdict for a scenario that skips itself at run time:
// the body returns there and the scenario passes (its TestResult, as
// listeners see it, is skipped).
#define GTEST_SKIP() return ::scenario::gtest_detail::Skip{SCENARIO_HERE} = ::testing::Message()

#define SCENARIO_GTEST_TRACE(id, message) \
  const ::scenario::gtest_detail::ScopedTrace id(SCENARIO_HERE, (::testing::Message() << message).str())
#define SCOPED_TRACE(message) SCENARIO_GTEST_TRACE(SCENARIO_DETAIL_UNIQUE(trace), message)

// TEST: a scenario whose body is a member of a class derived from
// testing::Test, as GoogleTest builds it; TEST_F derives from the fixture.
#define SCENARIO_GTEST_CASE(id, fixture, place, registered_name)                              \
  SCENARIO_DETAIL_FIXTURE_CASE(id, fixture, place, registered_name, ::scenario::gtest_detail::run_case, \
                               ::scenario::gtest_detail::disabled_if_named(registered_name))

#define TEST(suite, name)                                                                   \
  SCENARIO_GTEST_CASE(SCENARIO_DETAIL_UNIQUE(case), ::testing::Test,                        \
                      SCENARIO_DETAIL_PLACE("TEST", #suite ", " #name, ""), #suite "::" #name)
#define TEST_F(fixture, name)                                                               \
  SCENARIO_GTEST_CASE(SCENARIO_DETAIL_UNIQUE(case), fixture,                                \
                      SCENARIO_DETAIL_PLACE("TEST_F", #fixture ", " #name, ""), #fixture "::" #name)
#define GTEST_TEST(suite, name) TEST(suite, name)

// A typed or parameterized case: a class (template) derived from the suite's
// fixture, registered by a function run at start-up.
#define SCENARIO_GTEST_TYPED_CLASS(id, suite)                                               \
  template <class gtest_TypeParam_>                                                         \
  class id : public suite<gtest_TypeParam_> {                                               \
   public:                                                                                  \
    using scenario_detail_fixture = suite<gtest_TypeParam_>;                                \
    using TestFixture = suite<gtest_TypeParam_>;                                            \
    using TypeParam = gtest_TypeParam_;                                                     \
    void scenario_detail_body();                                                            \
    friend struct ::scenario::detail::FixtureSteps;                                         \
  }

#define TYPED_TEST_SUITE(suite, types, ...) using scenario_detail_types_##suite = types
#define TYPED_TEST_CASE(suite, types, ...) TYPED_TEST_SUITE(suite, types)

#define SCENARIO_GTEST_TYPED(id, suite, name)                                                \
  namespace {                                                                                \
  SCENARIO_GTEST_TYPED_CLASS(id, suite);                                                     \
  }                                                                                          \
  static const bool SCENARIO_DETAIL_CAT(id, _registered) =                                   \
      ::scenario::gtest_detail::TypedRegistrar<scenario_detail_types_##suite>::add<id>(      \
          #suite "/", #name, SCENARIO_HERE);                                                 \
  template <class gtest_TypeParam_>                                                          \
  void id<gtest_TypeParam_>::scenario_detail_body()
#define TYPED_TEST(suite, name) SCENARIO_GTEST_TYPED(SCENARIO_DETAIL_UNIQUE(case), suite, name)

#define TYPED_TEST_SUITE_P(suite) \
  namespace scenario_detail_pattern_##suite {}
#define TYPED_TEST_CASE_P(suite) TYPED_TEST_SUITE_P(suite)
#define TYPED_TEST_P(suite, name)                                                            \
  namespace scenario_detail_pattern_##suite {                                                \
  SCENARIO_GTEST_TYPED_CLASS(scenario_detail_case_##name, suite);                            \
  }                                                                                          \
  template <class gtest_TypeParam_>                                                          \
  void scenario_detail_pattern_##suite::scenario_detail_case_##name<gtest_TypeParam_>::scenario_detail_body()

#define SCENARIO_GTEST_PATTERN_CASE(suite, name) , scenario_detail_pattern_##suite::scenario_detail_case_##name
#define REGISTER_TYPED_TEST_SUITE_P(suite, ...)                                               \
  using scenario_detail_pattern_cases_##suite = ::scenario::gtest_detail::Cases<             \
      ::scenario::gtest_detail::NoCase SCENARIO_DETAIL_FOR_EACH(SCENARIO_GTEST_PATTERN_CASE, suite, __VA_ARGS__)>; \
  static constexpr const char scenario_detail_pattern_names_##suite[] = #__VA_ARGS__
#define REGISTER_TYPED_TEST_CASE_P(suite, ...) REGISTER_TYPED_TEST_SUITE_P(suite, __VA_ARGS__)
#define INSTANTIATE_TYPED_TEST_SUITE_P(prefix, suite, types, ...)                             \
  static const bool SCENARIO_DETAIL_UNIQUE(instantiation) =                                  \
      ::scenario::gtest_detail::PatternRegistrar<scenario_detail_pattern_cases_##suite, types>::add( \
          #prefix "/" #suite "/", scenario_detail_pattern_names_##suite, SCENARIO_HERE)
#define INSTANTIATE_TYPED_TEST_CASE_P(prefix, suite, types) INSTANTIATE_TYPED_TEST_SUITE_P(prefix, suite, types)

#define SCENARIO_GTEST_PARAM(id, suite, name)                                                 \
  namespace {                                                                                 \
  struct id final : suite {                                                                   \
    using scenario_detail_fixture = suite;                                                    \
    void scenario_detail_body();                                                              \
    friend struct ::scenario::detail::FixtureSteps;                                           \
  };                                                                                          \
  }                                                                                           \
  static const bool SCENARIO_DETAIL_CAT(id, _registered) =                                    \
      ::scenario::gtest_detail::add_param_case<suite, id>(#suite, #name, SCENARIO_HERE);     \
  void id::scenario_detail_body()
#define TEST_P(suite, name) SCENARIO_GTEST_PARAM(SCENARIO_DETAIL_UNIQUE(case), suite, name)

// The generator, and the naming function if one is given.
#define SCENARIO_GTEST_INSTANTIATE(id, prefix, suite, ...) \
  static const bool id = ::scenario::gtest_detail::add_instantiation<suite>(#prefix, #suite, __VA_ARGS__)
#define INSTANTIATE_TEST_SUITE_P(prefix, suite, ...) \
  SCENARIO_GTEST_INSTANTIATE(SCENARIO_DETAIL_UNIQUE(instantiation), prefix, suite, __VA_ARGS__)
#define INSTANTIATE_TEST_CASE_P(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)
#define GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite) static_assert(true)

#define RUN_ALL_TESTS() ::scenario::gtest_detail::run_all_tests()

// What the runner does not map fails to compile, naming the alternative.
#define SCENARIO_GTEST_UNSUPPORTED(what, instead) \
  static_assert(::scenario::gtest_detail::unsupported<void>, what " is not supported by the runner: " instead)
#define EXPECT_THAT(...) SCENARIO_GTEST_UNSUPPORTED("EXPECT_THAT (matchers)", "write the condition with EXPECT_TRUE, or compare with EXPECT_EQ")
#define ASSERT_THAT(...) SCENARIO_GTEST_UNSUPPORTED("ASSERT_THAT (matchers)", "write the condition with ASSERT_TRUE, or compare with ASSERT_EQ")
#define EXPECT_DEATH(...) SCENARIO_GTEST_UNSUPPORTED("EXPECT_DEATH (death tests)", "run the program as a child process and check its status, or use scenario::should_fail for a failure that unwinds")
#define ASSERT_DEATH(...) EXPECT_DEATH()
#define EXPECT_EXIT(...) EXPECT_DEATH()
#define ASSERT_EXIT(...) EXPECT_DEATH()
#define EXPECT_DEATH_IF_SUPPORTED(...) EXPECT_DEATH()
#define ASSERT_DEATH_IF_SUPPORTED(...) EXPECT_DEATH()
#define MOCK_METHOD(...) SCENARIO_GTEST_UNSUPPORTED("MOCK_METHOD (mocks)", "write a recording stand-in class that implements the interface")
#define EXPECT_CALL(...) SCENARIO_GTEST_UNSUPPORTED("EXPECT_CALL (mocks)", "write a recording stand-in class and check its records after the call")
#define ON_CALL(...) EXPECT_CALL()
#define EXPECT_PRED1(...) SCENARIO_GTEST_UNSUPPORTED("EXPECT_PRED1 (predicate assertions)", "call the predicate in EXPECT_TRUE")
#define EXPECT_PRED2(...) EXPECT_PRED1()
#define EXPECT_PRED_FORMAT2(...) SCENARIO_GTEST_UNSUPPORTED("EXPECT_PRED_FORMAT2 (predicate-formatters)", "return a testing::AssertionResult and check it with EXPECT_TRUE")

namespace scenario::gtest_detail {
template <class>
inline constexpr bool unsupported = false;
}  // namespace scenario::gtest_detail
