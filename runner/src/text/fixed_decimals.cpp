#include "text/fixed_decimals.hpp"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "text/c_locale.hpp"

namespace scenario {

namespace {

using Wide = unsigned __int128;

constexpr int kMaxDecimals = 9;
constexpr double kLimit = 9007199254740992.0;  // 2^53

// In the "C" locale: a scenario may have left the thread or the process in
// one whose decimal point is not '.'.
std::string with_snprintf(double value, int decimals, int zero_width) {
  const locale_t own = c_locale();
  const locale_t before = own == locale_t{} ? locale_t{} : ::uselocale(own);
  const int n = std::snprintf(nullptr, 0, "%0*.*f", zero_width, decimals, value);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n));
    std::snprintf(text.data(), text.size() + 1, "%0*.*f", zero_width, decimals, value);
  }
  if (before != locale_t{}) ::uselocale(before);
  return text;
}

// printf rounds the exact binary value in the current rounding mode.
bool usual_rounding() { return std::fegetround() == FE_TONEAREST; }

// value * 10^decimals, rounded to the nearest integer, a tie to the even
// one: exact, since value is mantissa * 2^-shift.
Wide scaled_and_rounded(double value, int decimals) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = exponent == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  // Below 2^53 the binary point lies at or left of the mantissa's end.
  const int shift = 1075 - (exponent == 0 ? 1 : exponent);
  Wide scaled = mantissa;
  for (int i = 0; i < decimals; ++i) scaled *= 10;  // below 2^83
  if (shift == 0) return scaled;
  if (shift >= 100) return 0;  // under a quarter of a unit
  const Wide quotient = scaled >> shift;
  const Wide remainder = scaled - (quotient << shift);
  const Wide half = Wide{1} << (shift - 1);
  return remainder > half || (remainder == half && (quotient & 1) != 0) ? quotient + 1 : quotient;
}

}  // namespace

std::string fixed_decimals(double value, int decimals, int zero_width) {
  if (!(value >= 0 && value < kLimit) || std::signbit(value) || decimals < 0 || decimals > kMaxDecimals ||
      zero_width < 0 || !usual_rounding())
    return with_snprintf(value, decimals, zero_width);
  Wide units = scaled_and_rounded(value, decimals);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(units % 10)));
    units /= 10;
  } while (units != 0);
  const auto places = static_cast<std::size_t>(decimals);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - places, 1, '.');
  if (digits.size() < static_cast<std::size_t>(zero_width))
    digits.insert(0, static_cast<std::size_t>(zero_width) - digits.size(), '0');
  return digits;
}

}  // namespace scenario
