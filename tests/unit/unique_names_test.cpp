// A registry that names two entries alike is found out, in name order or not.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "run/unique_names.hpp"

namespace {

using namespace scenario;

// Sets only desc.name and keeps the given order, so repeats and unsorted lists reach repeated_name
// as written.
std::vector<RegisteredScenario> named(std::initializer_list<std::string_view> names) {
  std::vector<RegisteredScenario> entries;
  for (std::string_view n : names) {
    RegisteredScenario e;
    e.desc.name = n;
    entries.push_back(e);
  }
  return entries;
}

TEST(RepeatedName, FindsTheSharedNameWhateverTheOrder) {
  struct Case {
    const char* what;
    std::vector<RegisteredScenario> entries;
    std::optional<std::string_view> repeated;
  };
  // No row repeats more than one name, so which of several would be reported is left open. In "b",
  // "a", "c", "b" the equal names are not neighbours, so comparing adjacent entries alone would
  // miss them.
  const Case cases[] = {
      {"empty", named({}), std::nullopt},
      {"one", named({"a"}), std::nullopt},
      {"sorted, all different", named({"a", "a::b", "ab", "b"}), std::nullopt},
      {"sorted, neighbours alike", named({"a", "b", "b", "c"}), "b"},
      {"sorted, the last two", named({"a", "b", "c", "c"}), "c"},
      {"unsorted, all different", named({"c", "a", "b"}), std::nullopt},
      {"unsorted, apart", named({"b", "a", "c", "b"}), "b"},
      {"unsorted after a sorted start", named({"a", "b", "c", "a"}), "a"},
      {"a prefix is another name", named({"ab", "a"}), std::nullopt},
      {"the empty name twice", named({"", "x", ""}), ""},
  };
  // A repeated empty name must give an optional holding "", which does not compare equal to
  // nullopt.
  for (const Case& c : cases) EXPECT_EQ(repeated_name(c.entries), c.repeated) << c.what;
}

}  // namespace
