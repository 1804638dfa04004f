// In name order (the runner's numbering) scenario n falls to shard n % 4:
// the two failing ones, numbers 5 and 10, to shards 1 and 2 (counted from
// 0), so shards 0 and 3 pass.

#include "scenario/check.hpp"
#include "scenario/declare.hpp"

SCENARIO(s00_apple) {}
SCENARIO(s01_banana) {}
SCENARIO(s02_cherry) {}
SCENARIO(s03_date) {}
SCENARIO(s04_elder) {}
SCENARIO(s05_fig_fails) { CHECK(false, "fig is out of season"); }
SCENARIO(s06_grape) {}
SCENARIO(s07_honeydew) {}
SCENARIO(s08_kiwi) {}
SCENARIO(s09_lemon) {}
SCENARIO(s10_mango_fails) { CHECK_EQ(1 + 1, 3); }
SCENARIO(s11_nectarine) {}
