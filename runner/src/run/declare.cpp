#include "scenario/declare.hpp"

#include <algorithm>
#include <forward_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scenario {
namespace {

// Every registered entry, in declaration order until the first read sorts
// them in place; built on first use, so a marker's constructor can add to it
// whatever the order of static initialisation across files.
struct SortedRegistry {
  std::vector<const RegisteredScenario*> entries;
  std::size_t sorted_count = 0;  // how many of `entries` the last read sorted
};

SortedRegistry& sorted_registry() {
  static SortedRegistry r;
  return r;
}

// Scenarios registered at run time, and what their entries view: kept for
// the rest of the process, in nodes that never move.
// A run-time scenario's closure, destroyed with its scenario.
class HeldBody {
 public:
  HeldBody() = default;
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;
  ~HeldBody() {
    if (body_.object) body_.destroy(body_.object);
  }
  void hold(detail::OwnedBody body) noexcept { body_ = body; }
  detail::OwnedBody release() noexcept { return std::exchange(body_, {nullptr, nullptr, nullptr}); }
  void operator()() const { body_.call(body_.object); }

 private:
  detail::OwnedBody body_{nullptr, nullptr, nullptr};
};

struct OwnedScenario {
  std::string name;
  std::string file;
  HeldBody body;
  RegisteredScenario entry;
  std::optional<detail::Registration> registration;
};

std::forward_list<OwnedScenario>& owned_scenarios() {
  static std::forward_list<OwnedScenario> list;
  return list;
}

// Expansions waiting for the registry's first read. Constant-initialised,
// like the markers' list, since markers add to it during static
// initialisation.
struct Expansion {
  void (*expand)();
  Expansion* next;
};
constinit Expansion* g_expansions = nullptr;
constinit bool g_expanded = false;

std::forward_list<Expansion>& expansion_nodes() {
  static std::forward_list<Expansion> nodes;
  return nodes;
}

TestResult run_owned_body(const void* context) {
  static_cast<const OwnedScenario*>(context)->body();
  return std::nullopt;
}

void run_expansions() {
  if (g_expanded) return;
  g_expanded = true;
  // In the order the markers were met: each was pushed at the front.
  std::vector<void (*)()> order;
  for (const Expansion* e = g_expansions; e; e = e->next) order.push_back(e->expand);
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)();
}

void register_owned(std::string name, std::optional<detail::OwnedBody> body, TestFunction plain,
                    ContextTestFunction run, const void* context, SourcePosition where,
                    std::initializer_list<Modifier> modifiers) {
  HeldBody pending;  // destroys the closure if its node cannot be made
  if (body) pending.hold(*body);
  OwnedScenario& owned = owned_scenarios().emplace_front();
  owned.body.hold(pending.release());
  owned.name = std::move(name);
  owned.file = std::string(where.file);
  if (!run && !plain) {
    run = &run_owned_body;
    context = &owned;
  }
  const TestKind kind = owned.name.find("::") != std::string::npos ? TestKind::Unit : TestKind::Integration;
  const detail::MarkerPosition position{owned.file.c_str(), where.line, where.column, false};
  owned.entry = detail::marked_entry_from(owned.name, kind, position, detail::NamePlace{0, 0},
                                          TestEntry{EntryKind::Test, plain, nullptr, run, context}, modifiers.begin(),
                                          modifiers.size());
  owned.registration.emplace(owned.entry);
}

}  // namespace

void detail::register_owned_body(std::string name, OwnedBody body, SourcePosition where,
                                 std::initializer_list<Modifier> modifiers) {
  register_owned(std::move(name), body, nullptr, nullptr, nullptr, where, modifiers);
}

void register_scenario(std::string name, TestFunction run, SourcePosition where,
                       std::initializer_list<Modifier> modifiers) {
  register_owned(std::move(name), std::nullopt, run, nullptr, nullptr, where, modifiers);
}

void register_scenario(std::string name, ContextTestFunction run, const void* context, SourcePosition where,
                       std::initializer_list<Modifier> modifiers) {
  register_owned(std::move(name), std::nullopt, nullptr, run, context, where, modifiers);
}

TestResult termination_result(int status) {
  if (status == 0) return std::nullopt;
  return "the test returned a termination value with a non-zero status code (" + std::to_string(status) +
         ") which indicates a failure";
}

std::span<const RegisteredScenario* const> registered_scenarios() {
  run_expansions();
  SortedRegistry& r = sorted_registry();
  if (r.sorted_count != r.entries.size()) {
    const auto by_name = [](const RegisteredScenario* a, const RegisteredScenario* b) {
      return a->desc.name < b->desc.name;
    };
    // Files declared and linked in name order need no more than the check.
    // Stable, so alike names keep their declaration order.
    if (!std::is_sorted(r.entries.begin(), r.entries.end(), by_name))
      std::stable_sort(r.entries.begin(), r.entries.end(), by_name);
    r.sorted_count = r.entries.size();
  }
  return r.entries;
}

namespace detail {

// The array grows by doubling: 17 allocations for 100,000 markers, all
// before main.
Registration::Registration(const RegisteredScenario& scenario) noexcept {
  sorted_registry().entries.push_back(&scenario);
}

void at_first_registry_read(void (*expand)()) {
  Expansion& node = expansion_nodes().emplace_front(Expansion{expand, g_expansions});
  g_expansions = &node;
}

}  // namespace detail
}  // namespace scenario
