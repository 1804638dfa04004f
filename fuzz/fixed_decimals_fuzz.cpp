// Times and figures with a fixed number of decimals: for any double (its
// bits straight from the input), any precision and zero-filled width, the
// runner writes what snprintf writes, byte for byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "text/fixed_decimals.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  const double value = std::bit_cast<double>(bits);
  const int decimals = size > 8 ? data[8] % 12 : 2;
  const int width = size > 9 ? data[9] % 24 : 0;
  char expected[400];
  std::snprintf(expected, sizeof expected, "%0*.*f", width, decimals, value);
  FUZZ_REQUIRE_EQ(scenario::fixed_decimals(value, decimals, width), std::string(expected));
  return 0;
}
