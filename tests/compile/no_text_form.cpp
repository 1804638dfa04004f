// A check on a type that has no text form, with strict forms asked for: the
// build stops with one static_assert that names the type and says how to
// give it a form.

#define SCENARIO_STRICT_FORMS
#include "scenario/check.hpp"

namespace shop {
struct Basket {
  int items;
  bool operator==(const Basket&) const = default;
};
}  // namespace shop

void compare_baskets() { CHECK_EQ(shop::Basket{1}, shop::Basket{2}); }
