// A scenario file that includes only the two headers every scenario file
// includes, then the library's own kinds that the text forms know by their
// type's name: each compiler must give them their forms, and must not give
// them to a user's types that only look alike. The file also uses
// std::string without including <string>: the checks' header brings it.

// A global `get` must not stand in the way of the library's.
[[maybe_unused]] static int get = 0;

#include "scenario/check.hpp"
#include "scenario/declare.hpp"

#include <memory>
#include <tuple>
#include <utility>
#include <variant>

namespace lookalike {
template <class... T>
struct tuple {
  int first = 1;
};
template <class... T>
struct variant {
  int index() const { return 0; }
  bool valueless_by_exception() const { return false; }
};
struct monostate {};
template <class T>
struct unique_ptr {
  using element_type = T;
  T* get() const { return nullptr; }
};
// Derived from the library's tuple: a type of its own, shown as its bytes.
struct pair_of_ints : std::tuple<int, int> {
  using std::tuple<int, int>::tuple;
};
}  // namespace lookalike

using scenario::text_form;

SCENARIO(library_kinds_have_their_forms) {
  const std::string absent = "nullptr";
  CHECK_EQ(text_form(std::unique_ptr<int>()), absent);
  CHECK_EQ(text_form(std::unique_ptr<int[]>()), absent);
  CHECK_EQ(text_form(std::shared_ptr<const int>()), absent);
  CHECK_EQ(text_form(std::make_unique<int>(1)).substr(0, 2), "0x");
  CHECK_EQ(text_form(std::tuple<int, char, double>(1, 'c', 2.5)), "(1, 'c', 2.5)");
  CHECK_EQ(text_form(std::tuple<>()), "()");
  CHECK_EQ(text_form(std::pair<int, std::string>(1, "a")), "(1, \"a\")");
  CHECK_EQ(text_form(std::tuple<std::tuple<int>, std::pair<int, int>>()), "((0), (0, 0))");
  CHECK_EQ(text_form(std::variant<int, std::string>("v")), "\"v\"");
  CHECK_EQ(text_form(std::variant<int, long>(5L)), "5");
  CHECK_EQ(text_form(std::variant<std::monostate, int>()), "monostate");
  CHECK_EQ(text_form(std::monostate()), "monostate");
  CHECK(scenario::HasTextForm<std::variant<int>>);
  CHECK(scenario::HasTextForm<std::monostate>);
}

SCENARIO(lookalikes_show_their_bytes) {
  CHECK_EQ(text_form(lookalike::tuple<int>()), "4-byte object <01-00 00-00>");
  CHECK_EQ(text_form(lookalike::unique_ptr<int>()).substr(0, 14), "1-byte object ");
  CHECK_EQ(text_form(lookalike::variant<int>()).substr(0, 14), "1-byte object ");
  CHECK_EQ(text_form(lookalike::monostate()).substr(0, 14), "1-byte object ");
  CHECK_EQ(text_form(lookalike::pair_of_ints(1, 2)).substr(0, 15), "8-byte object <");
  CHECK(!scenario::HasTextForm<lookalike::variant<int>>);
  CHECK(!scenario::HasTextForm<lookalike::monostate>);
}

// A scenario registered at start-up with a closure that owns its data and
// cannot be copied, and a benchmark whose closure keeps state.
[[maybe_unused]] static const bool registered = [] {
  scenario::register_scenario("owned::move_only_closure",
                              [data = std::make_unique<int>(7)] { CHECK_EQ(*data, 7); });
  return true;
}();

static int function_calls = 0;
static void count_a_call() { ++function_calls; }

SCENARIO_BENCHMARK(iterates_its_closure, bencher) {
  int calls = 0;
  bencher.iter([&calls] { ++calls; });
  CHECK(calls > 0);
  bencher.iter(count_a_call);
  CHECK(function_calls > 0);
}
