/*
 * Turns environment variables into run settings and checks the results: numbers, pairs of warn and
 * critical times, the worker count, and the values a process really has; the colour choice is
 * checked from options alone. The threshold and worker tests read through the accessor of a
 * FakeEnvironment, which holds the variables of one case and records the order of the reads. Bad
 * settings end in a FatalError, whose text fatal_message_of returns for comparison. The last test
 * changes the real environment of the process and removes its variable when it is done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "cli/environment.hpp"
#include "cli_test_support.hpp"
#include "core/fatal.hpp"

namespace scenario {
namespace {

using namespace std::chrono_literals;
using testing::FakeEnvironment;

// --- number parser ---------------------------------------------------------

struct NumberCase {
  std::string text;
  // Holds either the number or the reason for rejecting the text, so one comparison checks both
  // which of the two came back and its value.
  std::variant<std::uint64_t, NumberError> expected;
};

TEST(ParseU64, AcceptsDigitsWithOneOptionalPlusAndRejectsEverythingElse) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Empty is reserved for a text with no characters; a lone "+" has no digits either but counts as
  // an invalid digit. The limit is 2^64 - 1: 18446744073709551615 is accepted and the next number
  // is too large. Leading zeros do not count towards the size, so the same limit with "+0" in
  // front still fits.
  const std::vector<NumberCase> cases = {
      {"", NumberError::Empty},
      {"0", 0u},
      {"00", 0u},
      {"42", 42u},
      {"+42", 42u},
      {"+", NumberError::InvalidDigit},
      {"-", NumberError::InvalidDigit},
      {"-1", NumberError::InvalidDigit},
      {"++1", NumberError::InvalidDigit},
      {"+-1", NumberError::InvalidDigit},
      {" 1", NumberError::InvalidDigit},
      {"1 ", NumberError::InvalidDigit},
      {"1a", NumberError::InvalidDigit},
      {"1,5", NumberError::InvalidDigit},
      {"\xd9\xa3", NumberError::InvalidDigit},  // a non-ASCII digit
      {"18446744073709551615", max},
      {"+018446744073709551615", max},
      {"18446744073709551616", NumberError::TooLarge},
      {"99999999999999999999", NumberError::TooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(ParseU64, ReasonsReadAsTheParserReportsThem) {
  EXPECT_EQ(describe(NumberError::Empty), "cannot parse integer from empty string");
  EXPECT_EQ(describe(NumberError::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(describe(NumberError::TooLarge), "number too large to fit in target type");
}

// --- thresholds ------------------------------------------------------------

// The failure report that goes with the error is kept off the test output.
std::string fatal_message_of(const std::function<void()>& action) {
  // Set up before the action runs, so that whatever it writes to standard error on its way to
  // failing is already diverted.
  testing::FdCapture err(STDERR_FILENO);
  try {
    action();
  } catch (const FatalError& e) {
    // The text is copied into the returned string while the exception still exists.
    return e.what();
  }
  // Matches none of the expected messages, so an action that ends normally shows up as a mismatch
  // in the caller's comparison.
  return "(no fatal error)";
}

struct ThresholdCase {
  std::string value;
  std::optional<TimeThreshold> expected;  // absent: fatal with `message`
  // Left empty, and not looked at, when a threshold is expected.
  std::string message;
};

TEST(ReadThresholdSetting, ParsesPairsAndFailsWithTheMessageNamingTheCulprit) {
  const std::string var(kTimeIntegrationVar);
  // The value is split at its first comma: "500,2000,3000" gives "500" and "2000,3000", and the
  // second part is the one reported. Without a comma the message quotes the whole value, so an
  // empty value leaves nothing after "got". Spaces are not trimmed and stay visible in the
  // message. Equal times are accepted; a warn time is refused only when it is above the critical
  // one.
  const std::vector<ThresholdCase> cases = {
      {"500,2000", TimeThreshold{500ms, 2000ms}, ""},
      {"0,0", TimeThreshold{0ms, 0ms}, ""},
      {"100,100", TimeThreshold{100ms, 100ms}, ""},
      {"+5,+10", TimeThreshold{5ms, 10ms}, ""},
      {"1234,5678", TimeThreshold{1234ms, 5678ms}, ""},
      {"200,100", std::nullopt, "Test execution warn time should be less or equal to the critical time"},
      {"500", std::nullopt, "Duration variable " + var + " expected to have 2 numbers separated by comma, but got 500"},
      {"", std::nullopt, "Duration variable " + var + " expected to have 2 numbers separated by comma, but got "},
      {"500,2000,3000", std::nullopt,
       "Duration value in variable " + var + " is expected to be a number, but got 2000,3000"},
      {" 500,2000", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got  500"},
      {"500, 2000", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got  2000"},
      {",5", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got "},
      {"-1,5", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got -1"},
      // The first part is reported before the second, and before the order check.
      {"x,y", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got x"},
      {"9,y", std::nullopt, "Duration value in variable " + var + " is expected to be a number, but got y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value: '" + c.value + "'");
    const FakeEnvironment env{{var, c.value}};
    if (c.expected) {
      const auto got = read_threshold_setting(env.accessor(), var);
      // Stops the test here if nothing came back, because the next lines read through the
      // optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->warn, c.expected->warn);
      EXPECT_EQ(got->critical, c.expected->critical);
    } else {
      EXPECT_EQ(fatal_message_of([&] { read_threshold_setting(env.accessor(), var); }), c.message);
    }
  }
}

TEST(ReadThresholdSetting, UnsetIsAbsentAndHugeValuesDoNotWrap) {
  // An unset variable is absent and not an error, unlike one set to an empty value, which is fatal
  // in the table above.
  EXPECT_FALSE(read_threshold_setting(FakeEnvironment{}.accessor(), kTimeUnitVar).has_value());

  // Both parts are 2^64 - 1 milliseconds. Put unchecked into a signed 64-bit count, that would
  // become -1, which the test for a positive duration catches. The exact value they are limited to
  // is left open; the two need only be equal.
  const FakeEnvironment env{{std::string(kTimeUnitVar), "18446744073709551615,18446744073709551615"}};
  const auto got = read_threshold_setting(env.accessor(), kTimeUnitVar);
  ASSERT_TRUE(got.has_value());
  EXPECT_GT(got->warn, Duration::zero());
  EXPECT_EQ(got->warn, got->critical);
}

TEST(ReadTimeOptions, ReadsUnitIntegrationDoctestInOrderAndKeepsDefaultsForUnset) {
  // Only the middle variable is set, so the groups on either side of it must show their defaults.
  const FakeEnvironment env{{std::string(kTimeIntegrationVar), "7,8"}};
  const TimeOptions options = read_time_options(env.accessor(), true);

  // Compares the full list of reads: each variable is looked up once, unset ones included, and
  // nothing else is read. The ensure_time value therefore comes from the argument and not from the
  // environment.
  EXPECT_EQ(env.reads(), (std::vector<std::string>{std::string(kTimeUnitVar), std::string(kTimeIntegrationVar),
                                                   std::string(kTimeDoctestVar)}));
  EXPECT_TRUE(options.ensure_time);
  EXPECT_EQ(options.unit.warn, 50ms);
  EXPECT_EQ(options.unit.critical, 100ms);
  EXPECT_EQ(options.integration.warn, 7ms);
  EXPECT_EQ(options.integration.critical, 8ms);
  EXPECT_EQ(options.doctest.warn, 500ms);
  EXPECT_EQ(options.doctest.critical, 1000ms);
  EXPECT_FALSE(read_time_options(FakeEnvironment{}.accessor(), false).ensure_time);
}

TEST(ReadTimeOptions, StopsAtTheFirstBadVariable) {
  // Both variables are bad, so the message tells which one was reported, and the list of reads
  // shows that the second was not even looked up.
  const FakeEnvironment env{{std::string(kTimeUnitVar), "oops"}, {std::string(kTimeIntegrationVar), "1,x"}};
  EXPECT_EQ(fatal_message_of([&] { read_time_options(env.accessor(), false); }),
            "Duration variable SCENARIO_TIME_UNIT expected to have 2 numbers separated by comma, but got oops");
  EXPECT_EQ(env.reads(), std::vector<std::string>{std::string(kTimeUnitVar)});
}

TEST(ThresholdFor, PicksTheGroupOfTheKindAndAFixedPairForUnknown) {
  // Six different values, so that picking the wrong group, or the wrong half of a pair, cannot
  // give the expected number.
  TimeOptions options;
  options.unit = {1ms, 2ms};
  options.integration = {3ms, 4ms};
  options.doctest = {5ms, 6ms};
  EXPECT_EQ(threshold_for(options, TestKind::Unit).critical, 2ms);
  EXPECT_EQ(threshold_for(options, TestKind::Integration).warn, 3ms);
  EXPECT_EQ(threshold_for(options, TestKind::Doctest).critical, 6ms);
  // No field of the options holds this pair, so changing them does not affect tests of unknown
  // kind.
  EXPECT_EQ(threshold_for(options, TestKind::Unknown).warn, 60s);
  EXPECT_EQ(threshold_for(options, TestKind::Unknown).critical, 120s);

  // A time equal to a default threshold reaches it.
  const auto integration = threshold_for(TimeOptions{}, TestKind::Integration);
  EXPECT_FALSE(is_warn_level(499ms, integration));
  EXPECT_TRUE(is_warn_level(500ms, integration));
  EXPECT_FALSE(is_critical_level(999ms, integration));
  EXPECT_TRUE(is_critical_level(1000ms, integration));
}

// --- worker count ----------------------------------------------------------

TEST(DefaultWorkerCount, RejectsAnythingButAPositiveInteger) {
  // "00" is a valid number but equals zero, so it is refused like "0". Zero, text that is no
  // number and a number that is too large share one message, which quotes the value as it was
  // given.
  for (const std::string value : {"0", "-2", "abc", "", "+", "00", "1.5", "18446744073709551616"}) {
    const FakeEnvironment env{{std::string(kThreadsVar), value}};
    EXPECT_EQ(fatal_message_of([&] { default_worker_count(env.accessor()); }),
              "SCENARIO_THREADS is `" + value + "`, should be a positive integer.");
  }
}

TEST(DefaultWorkerCount, TakesTheVariableWhenSetAndTheProcessorsOtherwise) {
  EXPECT_EQ(default_worker_count(FakeEnvironment{{std::string(kThreadsVar), "7"}}.accessor()), 7u);
  EXPECT_EQ(default_worker_count(FakeEnvironment{{std::string(kThreadsVar), "+3"}}.accessor()), 3u);
  // The number of processors depends on the machine, so just the lower limit can be checked.
  EXPECT_GE(default_worker_count(FakeEnvironment{}.accessor()), 1u);
}

// --- colour ----------------------------------------------------------------

TEST(UseColor, AutoNeedsATerminalAndCapture) {
  struct Case {
    ColorMode mode;
    bool no_capture;
    bool terminal;
    bool expected;
  };
  // Always and Never decide by themselves, whatever the terminal and capture say. Auto gives
  // colour in one row only: output goes to a terminal and capture is on.
  const std::vector<Case> cases = {
      {ColorMode::Always, false, false, true}, {ColorMode::Always, true, false, true},
      {ColorMode::Never, false, true, false},  {ColorMode::Auto, false, true, true},
      {ColorMode::Auto, false, false, false},  {ColorMode::Auto, true, true, false},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.color = c.mode;
    options.no_capture = c.no_capture;
    EXPECT_EQ(use_color(options, c.terminal), c.expected)
        << "mode " << static_cast<int>(c.mode) << ", no_capture " << c.no_capture << ", terminal " << c.terminal;
  }
}

// --- process environment ---------------------------------------------------

TEST(ProcessEnvironment, TreatsValuesThatAreNotUtf8AsUnset) {
  // A name used by this test alone, so setting and removing it leaves the variables of the other
  // settings untouched.
  constexpr const char* kName = "SCENARIO_CLI_ENVIRONMENT_TEST_VALUE";
  struct Case {
    std::string value;
    bool readable;
  };
  // An empty value is still a value and must come back as one. A single bad byte makes the whole
  // variable count as unset: "ok\x80" does not come back as "ok".
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xe2\x82", false},          // truncated
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"ok\x80", false},
  };
  for (const auto& c : cases) {
    // The last argument lets the call replace an existing value. With 0, each later case would
    // still see the value of the first one.
    ASSERT_EQ(::setenv(kName, c.value.c_str(), 1), 0);
    const auto got = process_environment()(kName);
    if (c.readable) {
      // An absent result equals no string, not even the empty one, so this also checks that
      // something was returned.
      EXPECT_EQ(got, c.value);
    } else {
      EXPECT_FALSE(got.has_value()) << "value: " << ::testing::PrintToString(c.value);
    }
  }
  ::unsetenv(kName);
  EXPECT_FALSE(process_environment()(kName).has_value());
}

}  // namespace
}  // namespace scenario
