// The declaration markers: where each registered name stands, its modifiers,
// and the byte order of the registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenario/declare.hpp"

// Positions below are part of the test: moving these lines means updating
// the expected lines and columns.
SCENARIO(declared_at_column_one) {}
  SCENARIO(declared_indented, scenario::ignored("slow")) {}
SCENARIO(Declared_upper, scenario::should_fail("boom")) {}
SCENARIO(_declared_underscore,
         scenario::ignored()) {}
namespace declare_test {
    BENCHMARK(declared_bench, b) { (void)b; }
}  // namespace declare_test
SCENARIO(ärger_declared) {}  // a non-ASCII byte sorts after every ASCII one

namespace {

using namespace scenario;

const RegisteredScenario* find(std::string_view name) {
  for (const RegisteredScenario* e : registered_scenarios())
    if (e->desc.name == name) return e;
  return nullptr;
}

struct Position {
  std::string_view name;
  std::uint32_t line, col;
};

TEST(Declare, RecordsTheLineAndColumnWhereTheNameStands) {
  const Position expected[] = {
      {"declared_at_column_one", 14, 10},
      {"declared_indented", 15, 12},
      {"Declared_upper", 16, 10},
      {"_declared_underscore", 17, 10},  // the marker's first line, though it spans two
      {"declared_bench", 20, 15},        // after "BENCHMARK("
  };
  for (const Position& p : expected) {
    SCOPED_TRACE(std::string(p.name));
    const RegisteredScenario* e = find(p.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->desc.source_path, "tests/unit/declare_test.cpp");
    EXPECT_EQ(e->desc.start_line, p.line);
    EXPECT_EQ(e->desc.end_line, p.line);
    EXPECT_EQ(e->desc.start_col, p.col);
    EXPECT_EQ(e->desc.end_col, p.col + p.name.size());
    EXPECT_EQ(e->desc.test_type, TestKind::Integration);
  }
}

TEST(Declare, ModifiersSetIgnoreAndFailureExpectation) {
  const RegisteredScenario* plain = find("declared_at_column_one");
  const RegisteredScenario* ignored_with = find("declared_indented");
  const RegisteredScenario* ignored_without = find("_declared_underscore");
  const RegisteredScenario* should = find("Declared_upper");
  ASSERT_TRUE(plain && ignored_with && ignored_without && should);

  EXPECT_FALSE(plain->desc.ignore);
  EXPECT_EQ(plain->desc.should_panic.kind, PanicExpectation::Kind::NotExpected);
  EXPECT_TRUE(ignored_with->desc.ignore);
  EXPECT_EQ(ignored_with->desc.ignore_message, std::optional<std::string_view>("slow"));
  EXPECT_TRUE(ignored_without->desc.ignore);
  EXPECT_EQ(ignored_without->desc.ignore_message, std::nullopt);
  EXPECT_FALSE(should->desc.ignore);
  EXPECT_EQ(should->desc.should_panic.kind, PanicExpectation::Kind::ExpectedWithText);
  EXPECT_EQ(should->desc.should_panic.text, "boom");
}

TEST(Declare, EntriesRunTheirBodyOrMeasure) {
  const RegisteredScenario* test = find("declared_at_column_one");
  const RegisteredScenario* bench = find("declared_bench");
  ASSERT_TRUE(test && bench);
  EXPECT_EQ(test->entry.kind, EntryKind::Test);
  ASSERT_TRUE(test->entry.test);
  EXPECT_EQ(test->entry.test(), std::nullopt);
  EXPECT_EQ(bench->entry.kind, EntryKind::Bench);
  EXPECT_TRUE(bench->entry.bench);
}

TEST(Declare, RegistryIsInAscendingByteOrderOfNames) {
  // Upper case before "_" before lower case, as bytes: declaration order here
  // is neither.
  std::vector<std::string_view> names;
  for (const RegisteredScenario* e : registered_scenarios())
    if (e->desc.name.find("eclared") != std::string_view::npos) names.push_back(e->desc.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Declared_upper", "_declared_underscore", "declared_at_column_one",
                                                  "declared_bench", "declared_indented",
                                                  "\xC3\xA4rger_declared"}));

  const auto all = registered_scenarios();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const RegisteredScenario* a, const RegisteredScenario* b) {
    return a->desc.name < b->desc.name;
  }));
}

TEST(Declare, TerminationStatusZeroIsSuccessAnythingElseAFailureText) {
  EXPECT_EQ(termination_result(0), std::nullopt);
  EXPECT_EQ(termination_result(-3), std::optional<std::string>("the test returned a termination value with a non-zero "
                                                                "status code (-3) which indicates a failure"));
}

}  // namespace
