/*
 * Checks that is_valid_utf8 and repair_utf8 agree: valid text passes and comes back unchanged,
 * while malformed text is rejected and repaired to a known result. The malformed inputs are a
 * parameterised suite, so every row runs and reports as a test of its own. Expected strings are
 * put together from the replacement character and the bytes that must survive.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/utf8.hpp"

namespace {

using scenario::is_valid_utf8;
using scenario::repair_utf8;

// U+FFFD, the replacement character, encoded as UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

std::string replacements(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += fffd;
  return s;
}

TEST(Utf8Repair, ValidTextIsKeptUnchanged) {
  // The samples include U+10FFFF, the highest code point, and U+D7FF and U+E000, the neighbours of
  // the surrogate range. The explicit length 12 keeps the bytes after the embedded NUL.
  for (const std::string& text : {std::string(), std::string("plain ascii"), std::string("caf\xC3\xA9 \xE2\x82\xAC"),
                                 std::string("\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF \xEE\x80\x80"),
                                 std::string("nul \0 inside", 12)}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(repair_utf8(text), text);
  }
}

struct RepairCase {
  const char* what;
  std::string input;
  std::string expected;

  // GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
  // bytes.
  friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.what; }
};

class Utf8RepairCases : public testing::TestWithParam<RepairCase> {};

TEST_P(Utf8RepairCases, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const RepairCase& c = GetParam();
  EXPECT_FALSE(is_valid_utf8(c.input));
  EXPECT_EQ(repair_utf8(c.input), c.expected);
}

// A lead byte and the continuations that could still belong to it count as one error; a byte that
// cannot follow starts a new one. So F0 9F 98 before "z" gives one replacement, but E0 80 80 gives
// three, since E0 needs a second byte of at least A0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8RepairCases,
    testing::Values(
        RepairCase{"lone continuation", "a\x80z", "a" + fffd + "z"},
        RepairCase{"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", replacements(4)},
        RepairCase{"overlong two-byte", "\xC0\x80", replacements(2)},
        RepairCase{"overlong three-byte", "\xE0\x80\x80", replacements(3)},
        RepairCase{"four-byte lead with bad second byte", "\xF0\x80", replacements(2)},
        RepairCase{"truncated three-byte at end", "x\xE2\x82", "x" + fffd},
        RepairCase{"truncated four-byte before ascii", "\xF0\x9F\x98z", fffd + "z"},
        RepairCase{"surrogate", "\xED\xA0\x80", replacements(3)},
        RepairCase{"above U+10FFFF", "\xF4\x90\x80\x80", replacements(4)},
        RepairCase{"truncation ended by another lead", "\xE2\x82\xC3\xA9", fffd + "\xC3\xA9"},
        RepairCase{"mixed sequence", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + replacements(2) + fffd + "b" + fffd + "c" + replacements(2) + "d"},
        RepairCase{"invalid byte after a long ascii run", std::string(21, 'a') + "\xFE" + std::string(9, 'b'),
                   std::string(21, 'a') + fffd + std::string(9, 'b')}),
    [](const testing::TestParamInfo<RepairCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
      // labels must still differ after the substitution: "above U+10FFFF" becomes
      // "above_U_10FFFF".
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
