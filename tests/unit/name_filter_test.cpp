// Name filters and skip texts: the automaton and the hash set against the
// plain rule (a text matches when it equals the name with --exact, else when
// it occurs anywhere in it), on tricky cases and on random ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "run/name_filter.hpp"

namespace {

using scenario::NameFilter;
using scenario::NameSelection;
using Texts = std::vector<std::string>;

// The reference the automaton and the hash set are measured against, kept simple enough to check
// by eye. An empty list matches nothing. An empty text is found at position 0 of every name, but
// with `exact` it equals only the empty name.
bool plain_match(const Texts& texts, bool exact, std::string_view name) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
    return exact ? name == t : name.find(t) != std::string_view::npos;
  });
}

// No filters means every name passes the first step. Skip texts come last and win: with filter "a"
// and skip text "bc", the name "abc" is dropped.
bool plain_keeps(const Texts& filters, const Texts& skip, bool exact, std::string_view name) {
  if (!filters.empty() && !plain_match(filters, exact, name)) return false;
  return !plain_match(skip, exact, name);
}

// One list of texts against one name; `what` is the trace shown when the row fails.
struct FilterCase {
  const char* what;
  Texts texts;
  bool exact;
  std::string name;
  bool matches;
};

TEST(NameFilter, TrickyCasesMatchAsThePlainRuleSays) {
  // The length is given because a string built from the bare literal would end at the zero byte.
  const std::string nul_text("a\0b", 3);
  // The rows aim at places where an automaton has to fall back. With "abcd" and "bc" on "abce",
  // "bc" ends while the longer text is still being followed, and must count although that one then
  // fails at "e". With "aaab" on "aaaab", the fourth "a" must drop back to two matched bytes, not
  // to none, so that the final "b" completes the text.
  const FilterCase cases[] = {
      {"no texts match nothing", {}, false, "abc", false},
      {"a text found in the middle", {"bc"}, false, "abcd", true},
      {"a text longer than the name", {"abcdef"}, false, "abc", false},
      {"overlapping texts, the second found after the first fails", {"abab", "bac"}, false, "ababac", true},
      {"a text ending inside a longer one's path", {"abcd", "bc"}, false, "abce", true},
      {"the same, the name a prefix of the longer text", {"abcd", "bc"}, false, "abc", true},
      {"neither of two texts whose paths share a stretch", {"abcd", "bce"}, false, "abcf", false},
      {"a text that is a prefix of another", {"ab", "abc"}, false, "xab", true},
      {"a prefix pair, neither in the name", {"abc", "ab"}, false, "acb", false},
      {"a text that is a suffix of another, the longer one absent", {"xabc", "bc"}, false, "xab", false},
      {"a text that is a suffix of another, found", {"xabc", "bc"}, false, "zbc", true},
      {"a repeated byte found after a fall back", {"aaab"}, false, "aaaab", true},
      {"a repeated byte never completed", {"aaab"}, false, "aaaa", false},
      {"a fallback chain two levels deep", {"abcabd", "cabd", "bd"}, false, "abcabx", false},
      {"the end of a fallback chain", {"abcabd", "cabe", "bd"}, false, "xxabd", true},
      {"duplicated texts", {"ab", "ab"}, false, "cab", true},
      {"an empty text matches every name", {"zz", ""}, false, "abc", true},
      {"an empty text matches the empty name", {""}, false, "", true},
      {"case counts", {"ABC"}, false, "abc", false},
      {"a two-byte character", {"\xC3\xA9"}, false, "caf\xC3\xA9", true},
      {"half a two-byte character is still a byte match", {"\xA9"}, false, "caf\xC3\xA9", true},
      {"bytes on both sides of 0x80", {"\x7F\x80", "\x80\xFF"}, false, "a\x80\xFF", true},
      {"bytes on both sides of 0x80, absent", {"\x7F\x80", "\x80\xFF"}, false, "a\x80\x7F", false},
      {"a text with a zero byte", {nul_text}, false, "xa" + std::string(1, '\0') + "by", true},
      {"exact: the whole name", {"note", "note_edit"}, true, "note_edit", true},
      {"exact: a part of the name is not enough", {"note"}, true, "note_edit", false},
      {"exact: a longer text", {"note_edit_round"}, true, "note_edit", false},
      {"exact: the empty text matches only the empty name", {""}, true, "a", false},
      {"exact: the empty text and the empty name", {""}, true, "", true},
      {"exact: non-ASCII bytes", {"caf\xC3\xA9"}, true, "caf\xC3\xA9", true},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks the table itself against the plain rule first, so a wrong row is not taken for an
    // error in NameFilter.
    ASSERT_EQ(plain_match(c.texts, c.exact, c.name), c.matches);
    EXPECT_EQ(NameFilter(c.texts, c.exact).matches_any(c.name), c.matches);
  }
}

// Like FilterCase, but with both lists; the single `exact` flag applies to filters and skip texts
// alike.
struct SelectionCase {
  const char* what;
  Texts filters;
  Texts skip;
  bool exact;
  std::string name;
  bool kept;
};

TEST(NameSelection, FiltersThenSkipTexts) {
  // In the last row the name "abc" stays although it contains the skip text "b", because with
  // `exact` a skip text must equal the whole name.
  const SelectionCase cases[] = {
      {"nothing given keeps every name", {}, {}, false, "abc", true},
      {"a filter that matches", {"b"}, {}, false, "abc", true},
      {"a filter that does not", {"x"}, {}, false, "abc", false},
      {"a skip text alone", {}, {"b"}, false, "abc", false},
      {"a skip text that does not match", {}, {"x"}, false, "abc", true},
      {"matched by a filter, then skipped", {"a"}, {"bc"}, false, "abc", false},
      {"an empty skip text drops every name", {}, {""}, false, "abc", false},
      {"exact applies to skip texts too", {}, {"ab"}, true, "abc", true},
      {"exact skip of the whole name", {}, {"abc"}, true, "abc", false},
      {"exact filter and a substring that would skip", {"abc"}, {"b"}, true, "abc", true},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // As above, the row must agree with the plain rule before NameSelection is tried.
    ASSERT_EQ(plain_keeps(c.filters, c.skip, c.exact, c.name), c.kept);
    EXPECT_EQ(NameSelection(c.filters, c.skip, c.exact).keeps(c.name), c.kept);
  }
}

// Short texts over a small alphabet, so that overlaps, shared prefixes and
// fallbacks are common; the alphabet has a zero byte and bytes above 0x7F.
std::string random_text(std::mt19937& random, std::size_t max_size) {
  // An array of single bytes, not a string literal, so the zero byte is an ordinary element and no
  // terminator can be picked.
  static constexpr char alphabet[] = {'a', 'b', 'c', '\0', '\x80', '\xE9'};
  // Both ends are included, so empty texts and empty names turn up as well.
  std::uniform_int_distribution<std::size_t> size(0, max_size);
  // The weights add up to 15: each letter is drawn 4 times in 15, each of the three special bytes
  // once in 15. Their order must follow the alphabet's.
  std::discrete_distribution<std::size_t> pick({4, 4, 4, 1, 1, 1});
  // The 'a' only fills the drawn length; the loop replaces every byte.
  std::string text(size(random), 'a');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

// Draws 0 to max_count texts, so an empty list occurs, and nothing removes duplicates.
Texts random_texts(std::mt19937& random, std::size_t max_count, std::size_t max_size) {
  Texts texts(std::uniform_int_distribution<std::size_t>(0, max_count)(random));
  for (std::string& t : texts) t = random_text(random, max_size);
  return texts;
}

TEST(NameSelection, RandomCasesAgreeWithThePlainRule) {
  // The fixed seed repeats the same cases on every run with the same standard library, so a
  // reported round can be run again.
  std::mt19937 random(20261220);
  for (int round = 0; round < 3000; ++round) {
    // Every fourth round is exact, which makes 750 of the 3000.
    const bool exact = round % 4 == 0;
    // Exact filters need short names to hit anything.
    const std::size_t name_size = exact ? 3 : 9;
    // In exact rounds texts and names both have at most 3 bytes, so whole names are hit. Otherwise
    // filters of up to 4 bytes are searched in names of up to 9, which leaves room for a match in
    // the middle.
    const Texts filters = random_texts(random, 8, exact ? 3 : 4);
    const Texts skip = random_texts(random, 3, exact ? 3 : 5);
    // Built once and then asked for 20 names, so an answer that depended on an earlier call would
    // show up as a disagreement.
    const NameFilter filter(filters, exact);
    const NameSelection selection(filters, skip, exact);
    for (int n = 0; n < 20; ++n) {
      const std::string name = random_text(random, name_size);
      // Stops the test at the first disagreement. The message gives the round and the name's
      // length, since the name itself may hold zero bytes.
      ASSERT_EQ(filter.matches_any(name), plain_match(filters, exact, name))
          << "round " << round << ", name of " << name.size() << " bytes";
      // Uses the same filters together with the skip texts, so a failure here after the line above
      // has passed points at the skip step or at how the two are combined.
      ASSERT_EQ(selection.keeps(name), plain_keeps(filters, skip, exact, name)) << "round " << round;
    }
  }
}

}  // namespace
