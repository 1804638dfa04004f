#include "scenario/declare.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace scenario {
namespace {

// The markers' list, in declaration order. Constant-initialised, so a
// marker's constructor can link into it whatever the order of static
// initialisation across files.
struct MarkerList {
  const detail::Registration* first = nullptr;
  const detail::Registration** end = &first;
  std::size_t count = 0;
};
constinit MarkerList g_markers;

// Built once, on the first call after the last registration.
struct SortedRegistry {
  std::vector<const RegisteredScenario*> entries;
  std::size_t sorted_count = 0;  // how many markers `entries` holds
};

SortedRegistry& sorted_registry() {
  static SortedRegistry r;
  return r;
}

}  // namespace

TestResult termination_result(int status) {
  if (status == 0) return std::nullopt;
  return "the test returned a termination value with a non-zero status code (" + std::to_string(status) +
         ") which indicates a failure";
}

std::span<const RegisteredScenario* const> registered_scenarios() {
  SortedRegistry& r = sorted_registry();
  if (r.sorted_count != g_markers.count) {
    r.entries.clear();
    r.entries.reserve(g_markers.count);
    for (const detail::Registration* m = g_markers.first; m; m = m->next()) r.entries.push_back(&m->scenario());
    const auto by_name = [](const RegisteredScenario* a, const RegisteredScenario* b) {
      return a->desc.name < b->desc.name;
    };
    // Files declared and linked in name order need no more than the check.
    if (!std::is_sorted(r.entries.begin(), r.entries.end(), by_name))
      std::stable_sort(r.entries.begin(), r.entries.end(), by_name);
    r.sorted_count = g_markers.count;
  }
  return r.entries;
}

namespace detail {

Registration::Registration(const RegisteredScenario& scenario) noexcept : scenario_(scenario) {
  *g_markers.end = this;
  g_markers.end = &next_;
  ++g_markers.count;
}

}  // namespace detail
}  // namespace scenario
