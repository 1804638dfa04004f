#include "text/fixed_decimals.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace scenario {
namespace {

std::string printf_text(double value, int decimals, int zero_width) {
  char text[512];
  std::snprintf(text, sizeof text, "%0*.*f", zero_width, decimals, value);
  return text;
}

void expect_as_printf(double value, int decimals, int zero_width = 0) {
  EXPECT_EQ(fixed_decimals(value, decimals, zero_width), printf_text(value, decimals, zero_width))
      << std::hexfloat << value << " with " << decimals << " decimals, width " << zero_width;
}

const double kBoundaries[] = {
    0.0, -0.0, 5e-324, std::numeric_limits<double>::min(), 1e-9, 4e-3, 4.9999999e-3, 5e-3, 5.0000001e-3,
    // exact binary ties at the second or third decimal, and at the units
    0.125, 0.375, 0.625, 0.875, 1.125, 2.5, 3.5, 0.5, 1.5, 0.0625, 0.1875, 1.0625,
    // next to a carry into a new digit
    0.995, 0.9949999999999999, 0.9950000000000001, 9.995, 9.999, 99.995, 999.9995, 0.9995,
    0.1, 0.01, 0.001, 1.0 / 3, 2.0 / 3, 1.005, 4.35, 60.0, 120.0, 3599.999, 86400.125,
    1e15 + 0.5, 4503599627370495.5, 4503599627370496.0, 9007199254740991.0,
    // left to the C library
    9007199254740992.0, 1e300, std::numeric_limits<double>::max(), -1.5, -0.004,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};

TEST(FixedDecimals, BoundaryValuesAsPrintfWritesThem) {
  for (const double value : kBoundaries) {
    for (int decimals = 0; decimals <= 10; ++decimals) {
      expect_as_printf(value, decimals);
      expect_as_printf(value, decimals, 6);
      expect_as_printf(std::nextafter(value, 0.0), decimals);
      expect_as_printf(std::nextafter(value, 1e308), decimals);
    }
  }
}

// Durations in whole nanoseconds as the reports turn them into seconds,
// and doubles of every size below the exact limit.
TEST(FixedDecimals, RandomValuesAsPrintfWritesThem) {
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t nanoseconds = random() >> (random() % 64);
    const double seconds =
        static_cast<double>(nanoseconds / 1000000000) + static_cast<double>(nanoseconds % 1000000000) / 1e9;
    expect_as_printf(seconds, static_cast<int>(i % 4), i % 3 == 0 ? 6 : 0);
    const double any = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random),
                                  static_cast<int>(random() % 90) - 60);
    expect_as_printf(any, static_cast<int>(random() % 10));
    if (::testing::Test::HasFailure()) return;
  }
}

// printf rounds in the thread's rounding mode: off the usual one, the text
// stays the C library's.
TEST(FixedDecimals, OtherRoundingModesAsPrintfWritesThem) {
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const double value : {0.125, 0.994, 1.0 / 3, 2.0 / 3, 9.995}) expect_as_printf(value, 2);
    std::fesetround(FE_TONEAREST);
  }
}

}  // namespace
}  // namespace scenario
