// A check on a type that has no text form: the build stops with one
// static_assert that names the type and says how to give it a form.

#include "scenario/check.hpp"

namespace shop {
struct Basket {
  int items;
  bool operator==(const Basket&) const = default;
};
}  // namespace shop

void compare_baskets() { CHECK_EQ(shop::Basket{1}, shop::Basket{2}); }
