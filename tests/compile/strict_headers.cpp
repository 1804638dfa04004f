// Every public header, included with -I and built with the strictest
// warnings a team turns on, its templates used on the kinds of values that
// set those warnings off: nothing may be reported from the runner's headers.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/cell.hpp"
#include "scenario/check.hpp"
#include "scenario/declare.hpp"
#include "scenario/entry.hpp"
#include "scenario/thread.hpp"

struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};

SCENARIO(floats_compare_exactly_where_asked) {
  const double third = 1.0 / 3.0;
  CHECK_EQ(third, 1.0 / 3.0);
  CHECK_NE(third, 0.5f);
  CHECK_NEAR(third, 0.33, 0.01);
  CHECK_LT(-1, 1u);
  EXPECT_EQ(std::optional<double>(2.5), std::optional<double>(2.5));
}

SCENARIO(pointers_and_texts) {
  const int* none = nullptr;
  CHECK_EQ(none, nullptr);
  const char* text = "a";
  CHECK_EQ(text, std::string("a"));
  CHECK_CONTAINS(std::vector<int>{1, 2}, 2);
  CHECK_EQ(std::make_unique<int>(1) != nullptr, true);
}

SCENARIO_IN(group, with_modifier, scenario::ignored("never")) {}

struct Fixture {
  int shadowed = 1;
  void SetUp() {}
};
SCENARIO_F(Fixture, fixture_case) { CHECK_EQ(shadowed, 1); }

SCENARIO(pattern_names_its_parameter) { CHECK_MATCHES(4, [](int v) { return v % 2 == 0; }); }

#include "scenario/families.hpp"

SCENARIO_TYPED(typed, zero, T, int, double) { CHECK_EQ(T{}, T(0)); }
SCENARIO_P(values, positive, v, {0.5, 2.0}) { CHECK_GT(v, 0.0); }
