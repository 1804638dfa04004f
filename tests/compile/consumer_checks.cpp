// A user's scenario file: every public header, every kind of check, and
// user types that bring their own text forms. Built with each installed
// compiler at the strictest warning level, then run.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Declared before the runner's headers: its form counts all the same.
namespace inventory {
struct Sku {
  std::string code;
  bool operator==(const Sku&) const = default;
};
// Found through the namespace of its argument, so it must stay in the same namespace as Sku.
inline std::string text_form(const Sku& sku) { return "Sku(" + sku.code + ")"; }
}  // namespace inventory

#include "scenario/cell.hpp"
#include "scenario/check.hpp"
#include "scenario/declare.hpp"
#include "scenario/descriptor.hpp"
#include "scenario/entry.hpp"
#include "scenario/failure.hpp"
#include "scenario/source_position.hpp"
#include "scenario/text_form.hpp"
#include "scenario/thread.hpp"

namespace inventory {
struct Shelf {
  int slots;
};
// Shelf has no text_form of its own; this operator is the only source of the "Shelf[3]" expected
// below.
inline std::ostream& operator<<(std::ostream& out, const Shelf& shelf) { return out << "Shelf[" << shelf.slots << "]"; }
// Over unsigned char on purpose of the check below: the form has to be the number 2, not the
// character with that code.
enum class Zone : unsigned char { Cold = 2 };
enum Aisle { North, South };

int parse_count(const std::string& text) {
  // The scenarios on exceptions rely on the empty text throwing this type, and on "7", "12" and
  // "1" not throwing.
  if (text.empty()) throw std::invalid_argument("empty count");
  return std::stoi(text);
}
}  // namespace inventory

using scenario::text_form;

SCENARIO(comparisons) {
  const std::vector<int> counts{3, 1, 2};
  // An unsigned size against a signed literal: the check has to compare mixed types without a
  // warning at the strictest level.
  CHECK_EQ(counts.size(), 3);
  CHECK_NE(counts.front(), 0, "first count");
  CHECK_LT(counts[1], counts[0]);
  CHECK_LE(counts.size(), 3u);
  CHECK_GT(2.5, 1);
  CHECK_GE(counts.back(), 2, "last count");
  CHECK_EQ(inventory::Sku{"A1"}, inventory::Sku{"A1"});
  CHECK_MATCHES(counts.size(), [](std::size_t n) { return n % 3 == 0; });
  CHECK(!counts.empty());
  CHECK(counts.size() == 3, "three counts");
}

SCENARIO(tolerance_and_containment) {
  // In binary floating point 0.1 + 0.2 is not exactly 0.3, but the gap is far below 1e-9.
  CHECK_NEAR(0.1 + 0.2, 0.3, 1e-9);
  CHECK_NEAR(100, 103, 5, "close enough");
  CHECK_CONTAINS(std::string("cold storage"), "storage");
  CHECK_CONTAINS("aisle", 'i');
  // A map is searched by its keys; the value 1 plays no part.
  CHECK_CONTAINS((std::map<std::string, int>{{"north", 1}}), "north");
  // The preprocessor splits at the comma inside the braces, so the macro has to cope with more
  // arguments than are meant.
  CHECK_CONTAINS(std::set<int>{4, 5}, 5);
  CHECK_CONTAINS(std::vector<inventory::Sku>{{"A1"}, {"B2"}}, inventory::Sku{"B2"});
}

SCENARIO(exceptions) {
  CHECK_THROWS(inventory::parse_count(""));
  CHECK_THROWS_AS(inventory::parse_count(""), std::invalid_argument, "empty text");
  CHECK_NOTHROW(inventory::parse_count("7"));
  // VALUE_OF yields the content of the optional, so the comparison is between plain ints.
  CHECK_EQ(VALUE_OF(std::optional<int>(4)), 4);
  const std::vector<std::string> names{"a", "b"};
  CHECK_EQ(ELEMENT_AT(names, 1), "b");
}

SCENARIO(forms_of_user_and_library_values) {
  CHECK_EQ(text_form(inventory::Sku{"A1"}), "Sku(A1)");
  CHECK_EQ(text_form(inventory::Shelf{3}), "Shelf[3]");
  CHECK_EQ(text_form(inventory::Zone::Cold), "2");
  CHECK_EQ(text_form(inventory::South), "1");
  CHECK_EQ(text_form(std::optional<inventory::Sku>(inventory::Sku{"B2"})), "Some(Sku(B2))");
  CHECK_EQ(text_form(2.5), "2.5");
  CHECK_EQ(text_form('x'), "'x'");
  CHECK_EQ(text_form(static_cast<const char*>(nullptr)), "nullptr");
  CHECK_EQ(text_form(std::map<int, char>{{1, 'a'}}), "{1: 'a'}");
  CHECK_EQ(text_form(std::pair<int, double>(1, 0.5)), "(1, 0.5)");
}

SCENARIO(threads_and_cells) {
  scenario::ExclusiveCell<int> cell(1);
  auto helper = scenario::spawn_thread([&cell] { *cell.update() += 1; });
  // Joining first makes the result certain: without it the read could come before the helper's
  // update and see 1.
  helper.join();
  CHECK_EQ(*cell.read(), 2);
}

// All three expectations miss: 1 is not 2, the gap of 0.5 exceeds 0.1, and "1" parses without
// throwing. Being non-fatal, they let the scenario run on to the last check, which passes.
SCENARIO(a_non_fatal_miss, scenario::should_fail("a miss")) {
  EXPECT_EQ(1, 2, "a miss");
  EXPECT_NEAR(1.0, 1.5, 0.1);
  EXPECT_THROWS(inventory::parse_count("1"));
  CHECK(true);
}

// The message of the failing check carries the text that should_fail names.
SCENARIO(a_fatal_miss, scenario::should_fail("fatal")) { CHECK_GT(1, 2, "fatal"); }

BENCHMARK(counting, bencher) {
  // The cast drops the parsed count explicitly, so no warning about an unused result can arise.
  bencher.iter([] { (void)inventory::parse_count("12"); });
}
