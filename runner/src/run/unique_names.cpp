/*
 * Finds a name shared by two entries by comparing neighbours, and turns to a sorted copy of the
 * name views at the first fall in order.
 */
#include "run/unique_names.hpp"

#include <algorithm>
#include <vector>

namespace scenario {
namespace {

std::optional<std::string_view> repeated_in_sorted(std::span<const std::string_view> names) {
  const auto at = std::adjacent_find(names.begin(), names.end());
  if (at == names.end()) return std::nullopt;
  return *at;
}

}  // namespace

std::optional<std::string_view> repeated_name(std::span<const RegisteredScenario> entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const std::string_view before = entries[i - 1].desc.name;
    const std::string_view here = entries[i].desc.name;
    if (before == here) return here;
    // Until a fall, names rise strictly and cannot repeat. For a, c, b, c the fall is at b;
    // sorting gives a, b, c, c and returns c.
    if (here < before) {
      std::vector<std::string_view> names;
      names.reserve(entries.size());
      for (const RegisteredScenario& e : entries) names.push_back(e.desc.name);
      std::sort(names.begin(), names.end());
      return repeated_in_sorted(names);
    }
  }
  return std::nullopt;
}

}  // namespace scenario
