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

std::uint32_t name_column(detail::MarkerPosition marker, detail::NamePlace place) {
  if (!marker.at_closing) return static_cast<std::uint32_t>(marker.column + place.after_opening);
  if (marker.column <= place.before_closing) return 1;
  return static_cast<std::uint32_t>(marker.column - place.before_closing);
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
    std::stable_sort(r.entries.begin(), r.entries.end(), [](const RegisteredScenario* a, const RegisteredScenario* b) {
      return a->desc.name < b->desc.name;
    });
    r.sorted_count = g_markers.count;
  }
  return r.entries;
}

namespace detail {

Registration::Registration(std::string_view name, TestKind kind, MarkerPosition marker, NamePlace place,
                           TestEntry entry, std::initializer_list<Modifier> modifiers) noexcept {
  TestDescriptor& d = scenario_.desc;
  d.name = name;
  d.source_path = marker.file;
  d.start_line = d.end_line = marker.line;
  d.start_col = name_column(marker, place);
  d.end_col = d.start_col + static_cast<std::uint32_t>(name.size());
  d.test_type = kind;
  for (const Modifier& m : modifiers) {
    if (m.what == Modifier::What::Ignore) {
      d.ignore = true;
      d.ignore_message = m.text;
    } else {
      d.should_panic = m.text ? PanicExpectation::expected_with(*m.text) : PanicExpectation::expected();
    }
  }
  scenario_.entry = entry;
  *g_markers.end = this;
  g_markers.end = &next_;
  ++g_markers.count;
}

}  // namespace detail
}  // namespace scenario
