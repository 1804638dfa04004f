// The declaration markers: where each registered name stands, its modifiers,
// and the byte order of the registry.
#undef SCENARIO_NO_SHORT_NAMES  // the short markers are under test; this file has no checks
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "scenario/declare.hpp"

// Positions below are part of the test: moving these lines means updating
// the expected lines and columns.
SCENARIO(declared_at_column_one) {}
  // The two leading spaces are deliberate: they move the name from column 10 to 12.
  SCENARIO(declared_indented, scenario::ignored("slow")) {}
SCENARIO(Declared_upper, scenario::should_fail("boom")) {}
// Split over two lines on purpose, to show that the end line stays equal to the start line.
SCENARIO(_declared_underscore,
         scenario::ignored()) {}
namespace declare_test {
    BENCHMARK(declared_bench, b) { (void)b; }
}  // namespace declare_test
// The first letter is the two bytes C3 A4 in UTF-8, the form the order test below spells out.
SCENARIO(ärger_declared) {}  // a non-ASCII byte sorts after every ASCII one
// Registered as declared_group::declared_member, the two arguments joined by "::".
SCENARIO_IN(declared_group, declared_member) {}
  SCENARIO_BENCHMARK(declared_prefixed_bench, b, scenario::ignored()) { (void)b; }
SCENARIO_IN(declared_group, declared_later, scenario::ignored("later")) {}

namespace {

using namespace scenario;

// Returns the registry's own entry, or null when no marker registered the name, so callers check
// the result before using it.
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
  // Columns count from 1. "SCENARIO(" takes 9 characters, which puts an unindented name at 10;
  // four spaces and "BENCHMARK(" take 14, which puts declared_bench at 15.
  const Position expected[] = {
      {"declared_at_column_one", 15, 10},
      {"declared_indented", 16, 12},
      {"Declared_upper", 17, 10},
      {"_declared_underscore", 18, 10},  // the marker's first line, though it spans two
      {"declared_bench", 21, 15},        // after "BENCHMARK("
      {"declared_group::declared_member", 24, 13},  // the group's position
      {"declared_prefixed_bench", 25, 22},
      {"declared_group::declared_later", 26, 13},
  };
  for (const Position& p : expected) {
    // Names the entry in each failure message, since all eight positions share the checks below.
    SCOPED_TRACE(std::string(p.name));
    const RegisteredScenario* e = find(p.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->desc.source_path, "tests/unit/declare_test.cpp");
    EXPECT_EQ(e->desc.start_line, p.line);
    EXPECT_EQ(e->desc.end_line, p.line);
    EXPECT_EQ(e->desc.start_col, p.col);
    // The end lies one past the name, counted over the full registered name:
    // declared_group::declared_member starts at 13 and has 31 characters, so it ends at 44,
    // although the source has a comma where the name has "::".
    EXPECT_EQ(e->desc.end_col, p.col + p.name.size());
  }
}

// Names without a group get the other kind, Integration, even when declared inside a C++
// namespace: declared_bench stands in declare_test and its registered name doesn't show it.
TEST(Declare, GroupedNamesHaveTheKindWhoseReportsSplitAtTheLastSeparator) {
  for (const char* name : {"declared_group::declared_member", "declared_group::declared_later"}) {
    const RegisteredScenario* e = find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->desc.test_type, TestKind::Unit) << name;
  }
  for (const char* name : {"declared_at_column_one", "declared_bench", "declared_prefixed_bench"})
    EXPECT_EQ(find(name)->desc.test_type, TestKind::Integration) << name;
  // Modifiers after the member name act on that member alone: declared_later is ignored, while
  // declared_member in the same group isn't.
  EXPECT_TRUE(find("declared_group::declared_later")->desc.ignore);
  EXPECT_EQ(find("declared_group::declared_later")->desc.ignore_message, std::optional<std::string_view>("later"));
  EXPECT_FALSE(find("declared_group::declared_member")->desc.ignore);
}

TEST(Declare, ModifiersSetIgnoreAndFailureExpectation) {
  const RegisteredScenario* plain = find("declared_at_column_one");
  const RegisteredScenario* ignored_with = find("declared_indented");
  const RegisteredScenario* ignored_without = find("_declared_underscore");
  const RegisteredScenario* should = find("Declared_upper");
  // All four are checked at once before the first is dereferenced; a renamed marker then fails
  // here instead of crashing.
  ASSERT_TRUE(plain && ignored_with && ignored_without && should);

  EXPECT_FALSE(plain->desc.ignore);
  EXPECT_EQ(plain->desc.should_panic.kind, PanicExpectation::Kind::NotExpected);
  EXPECT_TRUE(ignored_with->desc.ignore);
  EXPECT_EQ(ignored_with->desc.ignore_message, std::optional<std::string_view>("slow"));
  EXPECT_TRUE(ignored_without->desc.ignore);
  // Ignored without a reason means no message at all, which is distinct from an empty one.
  EXPECT_EQ(ignored_without->desc.ignore_message, std::nullopt);
  EXPECT_FALSE(should->desc.ignore);
  // The text given to should_fail is kept as a piece the failure must contain, not just as a flag
  // that some failure is expected.
  EXPECT_EQ(should->desc.should_panic.kind, PanicExpectation::Kind::ExpectedWithText);
  EXPECT_EQ(should->desc.should_panic.text, "boom");
}

TEST(Declare, EntriesRunTheirBodyOrMeasure) {
  const RegisteredScenario* test = find("declared_at_column_one");
  const RegisteredScenario* bench = find("declared_bench");
  ASSERT_TRUE(test && bench);
  const RegisteredScenario* grouped = find("declared_group::declared_member");
  const RegisteredScenario* prefixed = find("declared_prefixed_bench");
  ASSERT_TRUE(grouped && prefixed);
  // An entry has one of its two function pointers set, matching its kind, and the other null. A
  // runner must therefore look at kind before it calls either.
  for (const RegisteredScenario* e : {test, grouped}) {
    EXPECT_EQ(e->entry.kind, EntryKind::Test);
    ASSERT_NE(e->entry.test, nullptr);
    // Runs the empty body directly; no value is the result of a passing test.
    EXPECT_EQ(e->entry.test(), std::nullopt);
    EXPECT_EQ(e->entry.bench, nullptr);
  }
  for (const RegisteredScenario* e : {bench, prefixed}) {
    EXPECT_EQ(e->entry.kind, EntryKind::Bench);
    EXPECT_NE(e->entry.bench, nullptr);
    EXPECT_EQ(e->entry.test, nullptr);
  }
  EXPECT_TRUE(prefixed->desc.ignore);
}

// An entry that needs no destructor and copies as bytes is what lets a
// marker register without allocating and a table be static data.
static_assert(std::is_trivially_copyable_v<TestEntry>);
static_assert(std::is_trivially_destructible_v<RegisteredScenario>);

TEST(Declare, RegistryIsSortedOnceAndThenHandedOutAsItIs) {
  const auto first = registered_scenarios();
  const auto second = registered_scenarios();
  // The same address from both calls shows that the second neither sorted again nor built a new
  // list.
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first.size(), second.size());
}

TEST(Declare, RegistryIsInAscendingByteOrderOfNames) {
  // Upper case before "_" before lower case, as bytes: declaration order here
  // is neither.
  std::vector<std::string_view> names;
  // Searches without the first letter so that both "Declared" and "declared" match. The filter
  // also keeps entries registered elsewhere in the program out of the exact list below.
  for (const RegisteredScenario* e : registered_scenarios())
    if (e->desc.name.find("eclared") != std::string_view::npos) names.push_back(e->desc.name);
  // D is 0x44, _ is 0x5F and d is 0x64, which gives the first three places; the name that begins
  // with 0xC3 comes last. Within the group, "later" sorts before "member".
  EXPECT_EQ(names, (std::vector<std::string_view>{"Declared_upper", "_declared_underscore", "declared_at_column_one",
                                                  "declared_bench", "declared_group::declared_later",
                                                  "declared_group::declared_member", "declared_indented",
                                                  "declared_prefixed_bench", "\xC3\xA4rger_declared"}));

  const auto all = registered_scenarios();
  // string_view compares chars as unsigned bytes, so 0xC3 counts as larger than the ASCII letters
  // even where char is signed. This check covers the whole registry, not just the names declared
  // here.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const RegisteredScenario* a, const RegisteredScenario* b) {
    return a->desc.name < b->desc.name;
  }));
}

TEST(Declare, TerminationStatusZeroIsSuccessAnythingElseAFailureText) {
  EXPECT_EQ(termination_result(0), std::nullopt);
  // A negative status is a failure too, and the text shows it with its sign.
  EXPECT_EQ(termination_result(-3), std::optional<std::string>("the test returned a termination value with a non-zero "
                                                                "status code (-3) which indicates a failure"));
}

}  // namespace
