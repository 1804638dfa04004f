// A GoogleTest matcher, which the runner's header does not map: one error,
// which names what to write instead.

#include "gtest/gtest.h"

TEST(Unsupported, Matcher) { EXPECT_THAT(1, 1); }
