#pragma once
// What the runner knows about one registered scenario or benchmark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace scenario {

enum class TestKind : std::uint8_t { Unit = 0, Integration = 1, Doctest = 2, Unknown = 3 };

struct PanicExpectation {
  enum class Kind : std::uint8_t { NotExpected = 0, Expected = 1, ExpectedWithText = 2 };
  Kind kind = Kind::NotExpected;
  std::string_view text;  // the substring the failure message must contain (ExpectedWithText)

  static constexpr PanicExpectation not_expected() { return {}; }
  static constexpr PanicExpectation expected() { return {Kind::Expected, {}}; }
  static constexpr PanicExpectation expected_with(std::string_view t) { return {Kind::ExpectedWithText, t}; }
};

enum class NamePadding : std::uint8_t { None = 0, OnRight = 1 };

// Texts are views of storage that outlives the run (static strings, or the
// caller's storage for the whole runner_main call), so descriptors copy
// cheaply; the flags sit together, which keeps a descriptor free of padding.
struct TestDescriptor {
  std::string_view name;
  std::optional<std::string_view> ignore_message;
  std::string_view source_path;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  PanicExpectation should_panic;
  bool ignore = false;
  bool compile_fail = false;
  bool no_run = false;
  TestKind test_type = TestKind::Unknown;
  NamePadding padding = NamePadding::None;  // set by the run flow on its own copies
};

// The context a benchmark measures with: it times the closure handed to iter().
class Bencher {
 public:
  virtual ~Bencher() = default;
  template <class Body>
  void iter(Body&& body) {
    if constexpr (std::is_function_v<std::remove_reference_t<Body>>) {
      iter([&body] { body(); });  // a function, which no object pointer can point at
    } else {
      auto* held = __builtin_addressof(body);
      run_iterations(const_cast<void*>(static_cast<const volatile void*>(held)),
                     [](void* closure) { static_cast<void>((*static_cast<decltype(held)>(closure))()); });
    }
  }
  // Bytes processed per iteration, for a throughput figure; 0 means none.
  std::uint64_t bytes = 0;

 protected:
  // Calls `call(closure)` as often as the measurement needs. A pointer and a
  // function, not a std::function: every scenario file sees this class.
  virtual void run_iterations(void* closure, void (*call)(void* closure)) = 0;
};

// A scenario ends with success (no value) or an error text.
using TestResult = std::optional<std::string>;
// Plain function pointers: an entry is two words, registering one allocates
// nothing, and a table of entries can be static data.
using TestFunction = TestResult (*)();
using BenchFunction = void (*)(Bencher&);
// An entry that carries data of its own (one of a table built at run time,
// a value of a parameterized scenario): called with its context.
using ContextTestFunction = TestResult (*)(const void* context);

enum class EntryKind : std::uint8_t { Test, Bench, BenchAsTest };

struct TestEntry {
  EntryKind kind = EntryKind::Test;
  TestFunction test = nullptr;    // for Test
  BenchFunction bench = nullptr;  // for Bench and BenchAsTest
  // For Test, in place of `test`: called with `context`, which outlives the run.
  ContextTestFunction test_with_context = nullptr;
  const void* context = nullptr;
};

struct RegisteredScenario {
  TestDescriptor desc;
  TestEntry entry;
};

}  // namespace scenario
