/*
 * Pins the exact text that json_escape and json_double return. The escape tests move from single
 * characters to the untouched printable range, a longer mixed line and malformed UTF-8, while the
 * number tests check plain decimal output up to both ends of the double range. No state is shared,
 * so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "text/json.hpp"

namespace {

using scenario::json_double;
using scenario::json_escape;

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(JsonEscape, FollowsTheEscapeTable) {
  // The NUL input is built with a count, because a plain literal would end at its first zero byte
  // and give an empty string.
  const EscapeCase cases[] = {
      {"\"", "\\\""},     {"\\", "\\\\"},      {"\b", "\\b"},          {"\t", "\\t"},
      {"\n", "\\n"},      {"\f", "\\f"},       {"\r", "\\r"},          {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"}, {"\x0B", "\\u000b"}, {"\x1B", "\\u001b"},   {"\x1F", "\\u001f"},
      {"\x7F", "\\u007f"}, {"/", "/"},          {"caf\xC3\xA9", "caf\xC3\xA9"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(json_escape(c.input), c.expected) << c.input;
}

TEST(JsonEscape, LeavesEveryOtherPrintableAsciiByteAlone) {
  std::string printable;
  for (char c = 0x20; c < 0x7F; ++c)
    if (c != '"' && c != '\\') printable += c;
  EXPECT_EQ(json_escape(printable), printable);
}

TEST(JsonEscape, EscapesInsideLongerTextWithoutLosingTheRuns) {
  EXPECT_EQ(json_escape("\nthread 'x' panicked at a\\b.cpp:3:5:\n\"left\"\tright\x1B[0m\n"),
            "\\nthread 'x' panicked at a\\\\b.cpp:3:5:\\n\\\"left\\\"\\tright\\u001b[0m\\n");
}

TEST(JsonEscape, RepairsInvalidUtf8BeforeEscaping) {
  EXPECT_EQ(json_escape("a\xFF\n\xE2\x82"), "a\xEF\xBF\xBD\\n\xEF\xBF\xBD");
}

TEST(JsonDouble, WritesShortestRoundTripDigitsWithoutExponent) {
  // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal itself already rounds
  // to ...992.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {3.0, "3"},
      {100.0, "100"},
      {0.0042, "0.0042"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {2.000000001, "2.000000001"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_double(value), expected);
}

TEST(JsonDouble, ExtremesStayPositional) {
  const std::string max = json_double(DBL_MAX);
  // 17 significant digits and 292 zeros make the 309 digits of a number near 1.8e308.
  EXPECT_EQ(max, "17976931348623157" + std::string(292, '0'));
  const std::string min = json_double(4.9e-324);
  // The literal is the smallest subnormal, for which the single digit 5 is enough to read the same
  // double back.
  EXPECT_EQ(min, "0." + std::string(323, '0') + "5");
}

}  // namespace
