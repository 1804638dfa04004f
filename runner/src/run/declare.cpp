#include "scenario/declare.hpp"

#include <algorithm>
#include <forward_list>
#include <optional>
#include <string>
#include <utility>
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

void at_first_registry_read(void (*expand)()) {
  Expansion& node = expansion_nodes().emplace_front(Expansion{expand, g_expansions});
  g_expansions = &node;
}

}  // namespace detail
}  // namespace scenario
