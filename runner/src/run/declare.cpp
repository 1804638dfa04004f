#include "scenario/declare.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace scenario {
namespace {

struct Registry {
  std::vector<std::unique_ptr<RegisteredScenario>> entries;
  std::vector<const RegisteredScenario*> sorted;
  bool dirty = true;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

TestResult termination_result(int status) {
  if (status == 0) return std::nullopt;
  return "the test returned a termination value with a non-zero status code (" + std::to_string(status) +
         ") which indicates a failure";
}

std::span<const RegisteredScenario* const> registered_scenarios() {
  Registry& r = registry();
  if (r.dirty) {
    r.sorted.clear();
    for (const auto& e : r.entries) r.sorted.push_back(e.get());
    std::stable_sort(r.sorted.begin(), r.sorted.end(),
                     [](const RegisteredScenario* a, const RegisteredScenario* b) { return a->desc.name < b->desc.name; });
    r.dirty = false;
  }
  return r.sorted;
}

namespace detail {

Registration::Registration(std::string_view name, SourceLocation marker, std::size_t name_offset,
                           TestEntry entry, std::initializer_list<Modifier> modifiers) {
  auto e = std::make_unique<RegisteredScenario>();
  TestDescriptor& d = e->desc;
  d.name = name;
  d.source_path = marker.file_name();
  d.start_line = d.end_line = static_cast<std::uint32_t>(marker.line());
  d.start_col = static_cast<std::uint32_t>(marker.column() + name_offset);
  d.end_col = d.start_col + static_cast<std::uint32_t>(name.size());
  d.test_type = TestKind::Integration;
  for (const Modifier& m : modifiers) {
    if (m.what == Modifier::What::Ignore) {
      d.ignore = true;
      d.ignore_message = m.text;
    } else {
      d.should_panic = m.text ? PanicExpectation::expected_with(*m.text) : PanicExpectation::expected();
    }
  }
  e->entry = std::move(entry);
  registry().entries.push_back(std::move(e));
  registry().dirty = true;
}

}  // namespace detail
}  // namespace scenario
