// The ordering, tolerance, exception, containment and condition checks:
// each passes where it should and fails with its exact message; the EXPECT_
// forms report the same message and let the caller go on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture.hpp"
#include "scenario/check.hpp"

// A message shows a check's arguments as written, this name unexpanded.
#define SMALL_LIMIT 1

namespace {

using scenario::CheckFailure;

// std::out_of_range derives from std::logic_error and not from std::runtime_error, so this one
// function serves a match on the exact type, a match on a base and a mismatch.
int throws_range_error() { throw std::out_of_range("index 9"); }
int returns_quietly() { return 1; }
// An int has no std::exception base and no text of its own. THROWS accepts it, THROWS_AS with
// std::exception rejects it, and the report can show just its type, as "thrown: int".
void throws_an_int() { throw 42; }
// Puts a failing check inside the expression of another check. THROWS lets that failure through,
// so its case ends with "inner check" and not with the outer message "x". THROWS_AS takes it as
// the expected exception when CheckFailure is the type named.
void fails_a_check() { SCENARIO_CHECK(false, "inner check"); }

// One row of the table. The check is held as a callable so that it runs inside the try block of
// expect_outcomes and not while the table is being built.
struct Case {
  const char* label;
  std::function<void()> check;
  std::optional<std::string> message;  // none: the check passes
};

// Runs each case with a capture installed, so the reports stay off the
// test's own output.
void expect_outcomes(const std::vector<Case>& cases) {
  // The contents of this buffer are not looked at here; the message to compare comes from the
  // exception.
  auto buffer = std::make_shared<scenario::CaptureBuffer>();
  scenario::set_current_capture(buffer);
  for (const Case& c : cases) {
    try {
      c.check();
      // Reached when the check returned normally, which is right only for a case without a
      // message. A case that expected a failure is reported here by its label.
      EXPECT_FALSE(c.message) << c.label << ": passed";
    } catch (const CheckFailure& f) {
      // Wrapping the text in an optional covers both ways to be wrong: different text, and a check
      // that failed although the case holds no message. In the second case the text is compared
      // with an empty optional, which no text equals, not even an empty one.
      EXPECT_EQ(std::optional<std::string>(f.message()), c.message) << c.label;
    }
  }
  // Ends the capture before returning, so that the buffer of this table does not stay installed
  // for the tests that follow.
  scenario::set_current_capture(nullptr);
}

TEST(CheckKinds, EachPassesOrFailsWithItsExactMessage) {
  // The operand lines shared by several messages, named after the values from left to right.
  // "right" is indented one space less than "left", which puts both colons in the same column.
  const std::string lines_3_5 = "\n  left: 3\n right: 5";
  const std::string lines_5_3 = "\n  left: 5\n right: 3";
  // The lambdas below hold this vector by reference. That works because expect_outcomes runs them
  // all before this test returns; a table that outlived the test would need copies.
  const std::vector<int> items{1, 2, 3};
  // Typed as a C text so that the checks see a null const char* and not a bare nullptr. The
  // messages show it as nullptr without quotes, while an empty text shows as a pair of quotes, so
  // the two can be told apart.
  const char* const no_text = nullptr;
  // Several rows sit on an edge. The built-in comparison would turn -1 into 4294967295 and make -1
  // < 1u false, so that row holds only if values are compared. For NEAR, 10 and 12 differ by
  // exactly the tolerance 2 and pass. Two equal infinities pass although their difference is NaN,
  // while a NaN operand fails even with a tolerance of 10.
  expect_outcomes({
      {"LT holds", [] { SCENARIO_CHECK_LT(3, 5); }, std::nullopt},
      {"LT fails", [] { SCENARIO_CHECK_LT(5, 3); }, "assertion `left < right` failed" + lines_5_3},
      {"LT fails on equal values", [] { SCENARIO_CHECK_LT(3, 3, "strictly"); },
       "assertion `left < right` failed: strictly\n  left: 3\n right: 3"},
      {"LE holds on equal values", [] { SCENARIO_CHECK_LE(3, 3); }, std::nullopt},
      {"LE fails", [] { SCENARIO_CHECK_LE(5, 3, "at most"); }, "assertion `left <= right` failed: at most" + lines_5_3},
      {"GT holds", [] { SCENARIO_CHECK_GT(5, 3); }, std::nullopt},
      {"GT fails", [] { SCENARIO_CHECK_GT(3, 5); }, "assertion `left > right` failed" + lines_3_5},
      {"GE holds on equal values", [] { SCENARIO_CHECK_GE(3, 3); }, std::nullopt},
      {"GE fails", [] { SCENARIO_CHECK_GE(3, 5, "at least"); }, "assertion `left >= right` failed: at least" + lines_3_5},
      {"signed against unsigned by value", [] { SCENARIO_CHECK_LT(-1, 1u); }, std::nullopt},
      {"EQ of signed and unsigned by value", [] { SCENARIO_CHECK_EQ(-1, static_cast<unsigned>(-1)); },
       "assertion `left == right` failed\n  left: -1\n right: 4294967295"},
      {"EQ of doubles shows their digits", [] { SCENARIO_CHECK_EQ(2.5, 1000.0); },
       "assertion `left == right` failed\n  left: 2.5\n right: 1000"},
      {"NE on a null text is not read", [no_text] { SCENARIO_CHECK_NE(no_text, nullptr, "found"); },
       "assertion `left != right` failed: found\n  left: nullptr\n right: nullptr"},
      {"EQ of two C texts by content", [] { SCENARIO_CHECK_EQ(std::string("ab").c_str(), "ab"); }, std::nullopt},
      {"EQ of a null C text and an empty one", [no_text] { SCENARIO_CHECK_EQ(no_text, ""); },
       "assertion `left == right` failed\n  left: nullptr\n right: \"\""},
      {"LT of C texts by content", [] { SCENARIO_CHECK_LT("b", std::string("a").c_str()); },
       "assertion `left < right` failed\n  left: \"b\"\n right: \"a\""},
      {"NEAR within the tolerance", [] { SCENARIO_CHECK_NEAR(1.0, 1.05, 0.1); }, std::nullopt},
      {"NEAR on equal infinities", [] { SCENARIO_CHECK_NEAR(HUGE_VAL, HUGE_VAL, 0.0); }, std::nullopt},
      {"NEAR of integers", [] { SCENARIO_CHECK_NEAR(10, 12, 2); }, std::nullopt},
      {"NEAR fails", [] { SCENARIO_CHECK_NEAR(1.0, 1.5, 0.1); },
       "assertion `|left - right| <= tolerance` failed\n  left: 1\n right: 1.5\n tolerance: 0.1"},
      {"NEAR fails on NaN", [] { SCENARIO_CHECK_NEAR(std::nan(""), 1.0, 10.0, "measured"); },
       "assertion `|left - right| <= tolerance` failed: measured\n  left: NaN\n right: 1\n tolerance: 10"},
      {"THROWS holds", [] { SCENARIO_CHECK_THROWS(throws_range_error()); }, std::nullopt},
      {"THROWS holds for any value", [] { SCENARIO_CHECK_THROWS(throws_an_int()); }, std::nullopt},
      {"THROWS fails", [] { SCENARIO_CHECK_THROWS(returns_quietly()); },
       "assertion `expression throws` failed\n expression: returns_quietly()\n     thrown: nothing"},
      {"THROWS does not take a failed check for a throw", [] { SCENARIO_CHECK_THROWS(fails_a_check(), "x"); },
       "inner check"},
      {"THROWS_AS the type", [] { SCENARIO_CHECK_THROWS_AS(throws_range_error(), std::out_of_range); }, std::nullopt},
      {"THROWS_AS a base", [] { SCENARIO_CHECK_THROWS_AS(throws_range_error(), std::logic_error); }, std::nullopt},
      {"THROWS_AS another type", [] { SCENARIO_CHECK_THROWS_AS(throws_range_error(), std::runtime_error, "parse"); },
       "assertion `expression throws std::runtime_error` failed: parse\n expression: throws_range_error()\n"
       "     thrown: std::out_of_range(\"index 9\")"},
      {"THROWS_AS a value that is no exception", [] { SCENARIO_CHECK_THROWS_AS(throws_an_int(), std::exception); },
       "assertion `expression throws std::exception` failed\n expression: throws_an_int()\n     thrown: int"},
      {"THROWS_AS when nothing is thrown", [] { SCENARIO_CHECK_THROWS_AS(returns_quietly(), std::exception); },
       "assertion `expression throws std::exception` failed\n expression: returns_quietly()\n     thrown: nothing"},
      {"THROWS_AS a check failure", [] { SCENARIO_CHECK_THROWS_AS(fails_a_check(), scenario::CheckFailure); },
       std::nullopt},
      {"NOTHROW holds", [] { SCENARIO_CHECK_NOTHROW(returns_quietly()); }, std::nullopt},
      {"NOTHROW fails", [] { SCENARIO_CHECK_NOTHROW(throws_range_error(), "lookup"); },
       "assertion `expression does not throw` failed: lookup\n expression: throws_range_error()\n"
       "     thrown: std::out_of_range(\"index 9\")"},
      {"CONTAINS text", [] { SCENARIO_CHECK_CONTAINS(std::string("delivery note"), "note"); }, std::nullopt},
      {"CONTAINS a character", [] { SCENARIO_CHECK_CONTAINS("abc", 'b'); }, std::nullopt},
      {"CONTAINS fails on text", [] { SCENARIO_CHECK_CONTAINS(std::string_view("delivery"), "note", "in the note"); },
       "assertion `left contains right` failed: in the note\n  left: \"delivery\"\n right: \"note\""},
      {"CONTAINS fails on a null text", [no_text] { SCENARIO_CHECK_CONTAINS(no_text, ""); },
       "assertion `left contains right` failed\n  left: nullptr\n right: \"\""},
      {"CONTAINS an element", [&items] { SCENARIO_CHECK_CONTAINS(items, 2); }, std::nullopt},
      {"CONTAINS fails on a range", [&items] { SCENARIO_CHECK_CONTAINS(items, 7u); },
       "assertion `left contains right` failed\n  left: [1, 2, 3]\n right: 7"},
      {"CONTAINS a key of a map", [] { SCENARIO_CHECK_CONTAINS((std::map<std::string, int>{{"a", 1}}), "a"); },
       std::nullopt},
      {"CONTAINS fails on a set", [] { SCENARIO_CHECK_CONTAINS(std::set<int>{1}, 2); },
       "assertion `left contains right` failed\n  left: {1}\n right: 2"},
      {"CHECK without a message holds", [] { SCENARIO_CHECK(1 < 2); }, std::nullopt},
      {"CHECK without a message shows the condition", [&items] { SCENARIO_CHECK(items.size() > 5); },
       "items.size() > 5"},
      {"CHECK shows a macro in its condition as written", [] { SCENARIO_CHECK(SMALL_LIMIT > 2); },
       "SMALL_LIMIT > 2"},
      {"THROWS shows a macro in its expression as written", [] { SCENARIO_CHECK_THROWS(SMALL_LIMIT + 1); },
       "assertion `expression throws` failed\n expression: SMALL_LIMIT + 1\n     thrown: nothing"},
      {"CHECK with a message", [&items] { SCENARIO_CHECK(items.empty(), "no items"); }, "no items"},
      {"CHECK of an optional", [] { SCENARIO_CHECK(std::optional<int>()); }, "std::optional<int>()"},
  });
}

TEST(CheckKinds, ExpectFormsReportTheSameMessageAndGoOn) {
  // Every row here fails, so the message is a plain string and not an optional. The text is the
  // same as for the throwing form, with nothing in it to show that the check was non-fatal.
  const std::vector<std::pair<std::function<void()>, std::string>> failing = {
      {[] { SCENARIO_EXPECT(1 > 2); }, "1 > 2"},
      {[] { SCENARIO_EXPECT(false, "said"); }, "said"},
      {[] { SCENARIO_EXPECT_EQ(1, 2); }, "assertion `left == right` failed\n  left: 1\n right: 2"},
      {[] { SCENARIO_EXPECT_NE(1, 1, "m"); }, "assertion `left != right` failed: m\n  left: 1\n right: 1"},
      {[] { SCENARIO_EXPECT_LT(2, 1); }, "assertion `left < right` failed\n  left: 2\n right: 1"},
      {[] { SCENARIO_EXPECT_LE(2, 1); }, "assertion `left <= right` failed\n  left: 2\n right: 1"},
      {[] { SCENARIO_EXPECT_GT(1, 2); }, "assertion `left > right` failed\n  left: 1\n right: 2"},
      {[] { SCENARIO_EXPECT_GE(1, 2); }, "assertion `left >= right` failed\n  left: 1\n right: 2"},
      {[] { SCENARIO_EXPECT_NEAR(1.0, 2.0, 0.5); },
       "assertion `|left - right| <= tolerance` failed\n  left: 1\n right: 2\n tolerance: 0.5"},
      {[] { SCENARIO_EXPECT_CONTAINS("ab", "c"); }, "assertion `left contains right` failed\n  left: \"ab\"\n right: \"c\""},
      {[] { SCENARIO_EXPECT_MATCHES(7, [](int v) { return v < 5; }); },
       "assertion `left matches right` failed\n  left: 7\n right: [](int v) { return v < 5; }"},
      {[] { SCENARIO_EXPECT_THROWS(returns_quietly()); },
       "assertion `expression throws` failed\n expression: returns_quietly()\n     thrown: nothing"},
      {[] { SCENARIO_EXPECT_THROWS_AS(throws_an_int(), std::exception); },
       "assertion `expression throws std::exception` failed\n expression: throws_an_int()\n     thrown: int"},
      {[] { SCENARIO_EXPECT_NOTHROW(throws_an_int()); },
       "assertion `expression does not throw` failed\n expression: throws_an_int()\n     thrown: int"},
  };
  // Each round first takes and drops any failure that is still pending, so the message read after
  // the check can only come from that check.
  for (const auto& [check, message] : failing) {
    (void)scenario::detail::take_deferred_failure();
    // A fresh buffer for each row, so that the searches below cannot find the report of an earlier
    // one.
    auto buffer = std::make_shared<scenario::CaptureBuffer>();
    scenario::set_current_capture(buffer);
    // Stays false if the check throws. The handler below swallows that failure, so a form that
    // wrongly stops its caller is reported for its own row and the remaining rows still run.
    bool went_on = false;
    try {
      check();
      went_on = true;
    } catch (const CheckFailure&) {
    }
    scenario::set_current_capture(nullptr);
    EXPECT_TRUE(went_on) << message;
    // The failure was recorded instead of thrown, and this call is how it is fetched. It has to
    // hold the whole message, including the operand lines.
    EXPECT_EQ(scenario::detail::take_deferred_failure(), std::optional<std::string>(message));
    // The report has a heading with the place of the failure, followed by the message.
    EXPECT_NE(buffer->contents().find(") panicked at "), std::string::npos) << message;
    // The line breaks on both sides make the message fill whole lines of the report. For the first
    // row, "1 > 2" must be a line of its own and not a part of a longer one.
    EXPECT_NE(buffer->contents().find("\n" + message + "\n"), std::string::npos) << buffer->contents();
  }
}

// Both failures are reported when they happen, but one message at most is kept for later.
TEST(CheckKinds, TheFirstNonFatalFailureIsKept) {
  (void)scenario::detail::take_deferred_failure();
  auto buffer = std::make_shared<scenario::CaptureBuffer>();
  scenario::set_current_capture(buffer);
  SCENARIO_EXPECT(false, "first");
  SCENARIO_EXPECT(false, "second");
  // A check that passes after a failure must neither clear nor replace the message already kept.
  SCENARIO_EXPECT_EQ(1, 1);
  scenario::set_current_capture(nullptr);
  // Taking the failure also clears it: the first call gives "first", and the next finds nothing,
  // which shows that "second" was not queued behind it.
  EXPECT_EQ(scenario::detail::take_deferred_failure(), std::optional<std::string>("first"));
  EXPECT_EQ(scenario::detail::take_deferred_failure(), std::nullopt);
  // The second failure is absent from the kept message but not lost, since its report still
  // reached the capture.
  EXPECT_NE(buffer->contents().find("\nsecond\n"), std::string::npos);
}

TEST(CheckKinds, AFailureNamesTheFirstColumnOfItsCheck) {
  const unsigned line = __LINE__ + 2;
  try {
    SCENARIO_CHECK_GE(1, 2);
  } catch (const CheckFailure& f) {
    EXPECT_EQ(f.where().line, line);
    // Columns count from 1, so the four spaces of indentation put the start of the check in column
    // 5. Indenting it differently changes this number.
    EXPECT_EQ(f.where().column, 5u);
  }
}

}  // namespace
