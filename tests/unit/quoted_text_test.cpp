/*
 * Runs quoted_text over a table of inputs and compares each result with the expected text put
 * between double quotes. The rows go from plain ASCII through escapes, invisible and combining
 * code points to malformed UTF-8. A row whose text must pass unchanged has the same content in
 * both columns.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scenario/text_form.hpp"

namespace scenario {
namespace {

using namespace std::string_view_literals;

TEST(QuotedTextTest, EscapesOnlyWhatIsNotPlainlyPrintable) {
  struct Case {
    const char* label;
    // A view carries its length, which the NUL row relies on: without its sv suffix the text would
    // end at the NUL and be empty.
    std::string_view text;
    std::string_view shown;  // without the surrounding quotes
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "Important delivery note", "Important delivery note"},
      {"single quote and punctuation", "it's ~ {ok}!", "it's ~ {ok}!"},
      {"double quote", "say \"hi\"", R"(say \"hi\")"},
      {"backslash", R"(a\b)", R"(a\\b)"},
      {"tab, line feed, carriage return", "\t\n\r", R"(\t\n\r)"},
      {"NUL before a digit", "\0" "1"sv, R"(\01)"},
      {"other C0 controls", "\x01\x1b\x1f", R"(\u{1}\u{1b}\u{1f})"},
      {"DEL", "\x7f", R"(\u{7f})"},
      {"C1 control", "\u0085", R"(\u{85})"},
      {"non-breaking space and soft hyphen", "\u00a0\u00ad", R"(\u{a0}\u{ad})"},
      {"zero-width space, line separator, byte order mark", "\u200b\u2028\ufeff", R"(\u{200b}\u{2028}\u{feff})"},
      {"private use", "\ue000", R"(\u{e000})"},
      {"unassigned", "\u0378", R"(\u{378})"},
      {"noncharacter", "\U0010ffff", R"(\u{10ffff})"},
      {"letters beyond ASCII", "é Ω 日本 ж", "é Ω 日本 ж"},
      {"emoji", "\U0001f4e6", "\U0001f4e6"},
      {"replacement character itself", "\ufffd", "\ufffd"},
      {"combining acute after a letter", "e\u0301", R"(e\u{301})"},
      {"combining marks of other kinds", "\u093e\u20dd\U000e0100", R"(\u{93e}\u{20dd}\u{e0100})"},
      {"stray continuation byte", "a\x80z", R"(a\u{fffd}z)"},
      {"byte that never starts a character", "\xff", R"(\u{fffd})"},
      {"truncated sequence", "\xe2\x82z", R"(\u{fffd}\u{fffd}z)"},
      {"truncated at the end", "\xf0\x9f\x93", R"(\u{fffd}\u{fffd}\u{fffd})"},
      {"overlong slash", "\xc0\xaf", R"(\u{fffd}\u{fffd})"},
      {"encoded surrogate", "\xed\xa0\x80", R"(\u{fffd}\u{fffd}\u{fffd})"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\u{fffd}\u{fffd}\u{fffd}\u{fffd})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_text(c.text), "\"" + std::string(c.shown) + "\"") << c.label;
  }
}

}  // namespace
}  // namespace scenario
