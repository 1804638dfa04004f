// Eight small scenarios, two to a shard under `bazel test`.

#include <map>
#include <string>
#include <vector>

#include "scenario/check.hpp"
#include "scenario/declare.hpp"

// Checks on strings, a map and integer arithmetic, each scenario working on its own local data, so
// none depends on another having run first. The last one is marked ignored with a reason and has
// an empty body.
SCENARIO(words_split_at_spaces) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : std::string("to be or not")) {
    if (c == ' ') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The loop stores a word only when it meets a space, so "not" is still pending here; without
  // this push the count would be 3.
  words.push_back(word);
  CHECK_EQ(words.size(), 4u);
  CHECK_EQ(words.back(), "not");
}

SCENARIO(counts_add_up) {
  std::map<char, int> counts;
  for (const char c : std::string("banana")) ++counts[c];
  CHECK_EQ(counts['a'], 3);
  CHECK_EQ(counts['n'], 2);
  CHECK_EQ(counts['b'], 1);
}

SCENARIO(reversed_twice_is_itself) {
  const std::string text = "scenario";
  const std::string reversed(text.rbegin(), text.rend());
  CHECK_NE(reversed, text);
  CHECK_EQ(std::string(reversed.rbegin(), reversed.rend()), text);
}

SCENARIO(empty_text_has_no_words) { CHECK(std::string().empty()); }

SCENARIO_IN(arithmetic, sums) { CHECK_EQ(2 + 2, 4); }
SCENARIO_IN(arithmetic, products) { CHECK_EQ(6 * 7, 42); }
SCENARIO_IN(arithmetic, remainders) { CHECK_EQ(17 % 5, 2); }
SCENARIO_IN(arithmetic, not_yet, scenario::ignored("waiting for big numbers")) {}
