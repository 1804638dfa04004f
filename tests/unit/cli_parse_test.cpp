/*
 * Pins down how parse_command_line turns an argument list and an environment accessor into one of
 * three outcomes: a ParseError, a HelpShown or a RunOptions. Table-driven suites cover exact error
 * messages, accepted options and the order of environment reads, while single tests cover printed
 * output and the effect of each variable. Each parse gets a FakeEnvironment accessor, so the real
 * process environment plays no part, and the fake's log shows what was read. Tests that look at
 * output redirect the descriptor first, parse, and call finish() before asserting. The last test
 * checks argument_use, which classifies one argument at a time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "cli/command_line.hpp"
#include "cli_test_support.hpp"
#include "core/fatal.hpp"

namespace scenario {
namespace {

using namespace std::chrono_literals;
using testing::FakeEnvironment;

// An owning string, because FakeEnvironment keys its map by std::string; the other variable names
// are converted the same way where they are used.
const std::string kBootstrap(kBootstrapVar);
// Being a std::string lets the tables write a literal plus this tail. It starts with a space, so
// the literal before it must not end with one.
const std::string kRefusalTail = " is only accepted on the preview compiler with -Z unstable-options";

// Puts a program name in front, since the parser takes element 0 as the name and not as an option.
// For example, {"-q"} becomes {"prog", "-q"}; without the insertion, "-q" would be swallowed as
// the name.
std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return args;
}

// --- errors ----------------------------------------------------------------

struct ErrorCase {
  // Arguments without the program name, which command() adds.
  std::vector<std::string> args;
  // Compared for full equality, so punctuation, quotes and backticks count.
  std::string message;
  bool unlocked = false;  // the bootstrap override is set
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as ErrorCase. A failing case is then shown by its arguments.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The one body behind the Splitting, ExperimentalGate and Values tables. It passes only if the
// outcome holds a ParseError, so a command line that is accepted or shows help fails here too.
TEST_P(ParseErrorTest, FailsWithTheExactMessage) {
  const auto& c = GetParam();
  // A locked case gets an environment with no variables, so the gate stays closed whatever the
  // machine running the tests has set.
  const FakeEnvironment env = c.unlocked ? FakeEnvironment{{kBootstrap, ""}} : FakeEnvironment{};
  const auto outcome = parse_command_line(command(c.args), env.accessor());
  const auto* error = std::get_if<ParseError>(&outcome);
  // get_if gives null when another alternative is held. ASSERT leaves the test before the
  // dereference below, and the index tells which alternative came back instead.
  ASSERT_NE(error, nullptr) << "outcome index " << outcome.index();
  EXPECT_EQ(error->message, c.message);
}

// These two in sequence open the gate in the Values table, provided the case is also marked
// unlocked; one without the other still ends in an error.
const std::string kZ = "-Z";
const std::string kOpen = "unstable-options";

// Failures found while arguments are split into options and values. A long name is what follows
// exactly two dashes, so "---q" is reported as '-q' and "--=" as an empty name. Short letters are
// read one by one: in "-qx" the q is accepted and x is reported, and in "-qZ" the Z has neither
// attached text nor a next argument. One option's short and long spellings count together, so "-q
// --quiet" is a repeat, but "nocapture" and "no-capture" are counted as separate options.
INSTANTIATE_TEST_SUITE_P(
    Splitting, ParseErrorTest,
    ::testing::Values(
        ErrorCase{{"--frob"}, "Unrecognized option: 'frob'"},
        ErrorCase{{"--frob=1"}, "Unrecognized option: 'frob'"},
        ErrorCase{{"-x"}, "Unrecognized option: 'x'"},
        ErrorCase{{"--x"}, "Unrecognized option: 'x'"},
        ErrorCase{{"-5"}, "Unrecognized option: '5'"},
        ErrorCase{{"-qx"}, "Unrecognized option: 'x'"},
        ErrorCase{{"---q"}, "Unrecognized option: '-q'"},
        ErrorCase{{"--="}, "Unrecognized option: ''"},
        ErrorCase{{"--help", "--frobnicate"}, "Unrecognized option: 'frobnicate'"},
        ErrorCase{{"--list=1"}, "Option 'list' does not take an argument"},
        ErrorCase{{"--exact=yes"}, "Option 'exact' does not take an argument"},
        ErrorCase{{"--exact="}, "Option 'exact' does not take an argument"},
        ErrorCase{{"--q=1"}, "Option 'quiet' does not take an argument"},
        ErrorCase{{"--test-threads"}, "Argument to option 'test-threads' missing"},
        ErrorCase{{"--skip", "a", "--skip"}, "Argument to option 'skip' missing"},
        ErrorCase{{"-Z"}, "Argument to option 'Z' missing"},
        ErrorCase{{"-qZ"}, "Argument to option 'Z' missing"},
        ErrorCase{{"--help", "--logfile"}, "Argument to option 'logfile' missing"},
        // Scan errors are reported in argument order and before repeats.
        ErrorCase{{"--exact", "--exact", "--frob", "--list=1"}, "Unrecognized option: 'frob'"},
        ErrorCase{{"--list=1", "--frob"}, "Option 'list' does not take an argument"},
        ErrorCase{{"--exact", "--exact", "--color"}, "Argument to option 'color' missing"},
        // Repeats, reported in table order whatever the argument order.
        ErrorCase{{"--exact", "--exact"}, "Option 'exact' given more than once"},
        ErrorCase{{"-q", "--quiet"}, "Option 'quiet' given more than once"},
        ErrorCase{{"--q", "-q"}, "Option 'quiet' given more than once"},
        ErrorCase{{"-qq"}, "Option 'quiet' given more than once"},
        ErrorCase{{"--exact", "--exact", "-q", "-q"}, "Option 'quiet' given more than once"},
        ErrorCase{{"--shuffle", "--shuffle", "--ignored", "--ignored"}, "Option 'ignored' given more than once"},
        ErrorCase{{"--help", "-h"}, "Option 'help' given more than once"},
        ErrorCase{{"-Z", "x", "--Z=y"}, "Option 'Z' given more than once"},
        ErrorCase{{"--format", "pretty", "--format=terse"}, "Option 'format' given more than once"},
        ErrorCase{{"--nocapture", "--nocapture"}, "Option 'nocapture' given more than once"},
        ErrorCase{{"--no-capture", "--no-capture", "--nocapture", "--nocapture"},
                  "Option 'no-capture' given more than once"}));

// Two conditions guard the experimental options: -Z with the exact, case-sensitive value, and the
// bootstrap variable. Without the variable, -Z itself is refused; with it, a wrong value gets a
// different message. The gate comes before value checks, which is why "--shuffle-seed bad" yields
// the refusal and not a number error, and why "-Zunstable-options --format=bad" never gets as far
// as the format.
INSTANTIATE_TEST_SUITE_P(
    ExperimentalGate, ParseErrorTest,
    ::testing::Values(
        ErrorCase{{"-Z", "unstable-options"}, "the option `Z` is only accepted on the preview compiler"},
        ErrorCase{{"-Zunstable-options", "--format=bad"}, "the option `Z` is only accepted on the preview compiler"},
        ErrorCase{{"-Z", "unstable-option"}, "Unrecognized option to `Z`", true},
        ErrorCase{{"-Zunstable-option"}, "Unrecognized option to `Z`", true},
        ErrorCase{{"--Z=Unstable-options"}, "Unrecognized option to `Z`", true},
        ErrorCase{{"--force-run-in-process"}, "The \"force-run-in-process\" flag" + kRefusalTail},
        ErrorCase{{"--exclude-should-panic"}, "The \"exclude-should-panic\" flag" + kRefusalTail},
        ErrorCase{{"--fail-fast"}, "The \"fail-fast\" flag" + kRefusalTail},
        ErrorCase{{"--report-time"}, "The \"report-time\" flag" + kRefusalTail},
        ErrorCase{{"--ensure-time"}, "The \"ensure-time\" flag" + kRefusalTail},
        ErrorCase{{"--shuffle"}, "The \"shuffle\" flag" + kRefusalTail},
        ErrorCase{{"--shuffle-seed", "5"}, "The \"shuffle-seed\" option" + kRefusalTail},
        ErrorCase{{"--shuffle-seed", "bad"}, "The \"shuffle-seed\" option" + kRefusalTail},
        ErrorCase{{"--format", "json"}, "The \"json\" format" + kRefusalTail},
        ErrorCase{{"--format=junit"}, "The \"junit\" format" + kRefusalTail},
        ErrorCase{{"-q", "--format", "json"}, "The \"json\" format" + kRefusalTail},
        // Refusals follow the step order, not the argument order.
        ErrorCase{{"--fail-fast", "--exclude-should-panic", "--force-run-in-process"},
                  "The \"force-run-in-process\" flag" + kRefusalTail},
        ErrorCase{{"--ensure-time", "--report-time"}, "The \"report-time\" flag" + kRefusalTail},
        ErrorCase{{"--format=json", "--shuffle-seed=1", "--shuffle"}, "The \"shuffle\" flag" + kRefusalTail},
        ErrorCase{{"--format=json", "--shuffle-seed=1"}, "The \"shuffle-seed\" option" + kRefusalTail}));

// Value checks that run after splitting. "00" and "+0" parse as numbers and then fail as zero,
// while " 4" fails as a digit error because blanks are not trimmed. 18446744073709551616 is 2^64,
// one more than 64 bits can hold. The closing group finds the order by removing the failing option
// each time: report-time refusal, shuffle seed, ignored conflict, thread count, color and, last,
// format. Moving a check in the parser changes which message these lines expect.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseErrorTest,
    ::testing::Values(
        ErrorCase{{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--test-threads", "00"}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--test-threads", "+0"}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--test-threads="},
                  "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
        ErrorCase{{"--test-threads", "-1"},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        ErrorCase{{"--test-threads", " 4"},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        ErrorCase{{"--test-threads", "+"},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        ErrorCase{{"--test-threads", "18446744073709551616"},
                  "argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        ErrorCase{{kZ, kOpen, "--shuffle-seed", ""},
                  "argument for --shuffle-seed must be a number (error: cannot parse integer from empty string)", true},
        ErrorCase{{kZ, kOpen, "--shuffle-seed=-3"},
                  "argument for --shuffle-seed must be a number (error: invalid digit found in string)", true},
        ErrorCase{{kZ, kOpen, "--shuffle-seed", "18446744073709551616"},
                  "argument for --shuffle-seed must be a number (error: number too large to fit in target type)", true},
        ErrorCase{{"--ignored", "--include-ignored"}, "the options --include-ignored and --ignored are mutually exclusive"},
        ErrorCase{{"--color="}, "argument for --color must be auto, always, or never (was )"},
        ErrorCase{{"--color", "Always"}, "argument for --color must be auto, always, or never (was Always)"},
        ErrorCase{{"--format=JSON"}, "argument for --format must be pretty, terse, json or junit (was JSON)"},
        ErrorCase{{"--format", "--color"}, "argument for --format must be pretty, terse, json or junit (was --color)"},
        ErrorCase{{"--format="}, "argument for --format must be pretty, terse, json or junit (was )"},
        ErrorCase{{kZ, kOpen, "--format", "xml"},
                  "argument for --format must be pretty, terse, json or junit (was xml)", true},
        // The first failing step wins.
        ErrorCase{{"--format=bad", "--color=bad", "--test-threads=0", "--ignored", "--include-ignored",
                   "--shuffle-seed=x", "--report-time"},
                  "The \"report-time\" flag" + kRefusalTail},
        ErrorCase{{"--format=bad", "--color=bad", "--test-threads=0", "--ignored", "--include-ignored", kZ, kOpen,
                   "--shuffle-seed=x"},
                  "argument for --shuffle-seed must be a number (error: invalid digit found in string)", true},
        ErrorCase{{"--format=bad", "--color=bad", "--test-threads=0", "--ignored", "--include-ignored"},
                  "the options --include-ignored and --ignored are mutually exclusive"},
        ErrorCase{{"--format=bad", "--color=bad", "--test-threads=0"}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--format=bad", "--color=bad"}, "argument for --color must be auto, always, or never (was bad)"}));

// --- accepted command lines --------------------------------------------------

struct AcceptCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // there and hold only letters, digits and underscores.
  std::string label;
  std::vector<std::string> args;
  // Runs on the parsed options. A fatal assertion inside it returns from the callable only, which
  // is enough because the test body does nothing afterwards.
  std::function<void(const RunOptions&)> check;
  // Sets the bootstrap variable in the fake environment; the case must still pass -Z in its
  // arguments to open the gate.
  bool unlocked = false;
};

// The check member has no readable form, so the label stands for the whole case in failure output.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.label; }

class ParseAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

// Handles the outcome in two stages: an error is reported with its own message, and anything else
// that is not RunOptions, such as shown help, stops at the assertion.
TEST_P(ParseAcceptTest, YieldsTheOptions) {
  const auto& c = GetParam();
  const FakeEnvironment env = c.unlocked ? FakeEnvironment{{kBootstrap, ""}} : FakeEnvironment{};
  const auto outcome = parse_command_line(command(c.args), env.accessor());
  // FAIL() also returns from the test, so the case's check never runs without options to look at.
  if (const auto* error = std::get_if<ParseError>(&outcome)) FAIL() << "error: " << error->message;
  const auto* options = std::get_if<RunOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  c.check(*options);
}

using Strings = std::vector<std::string>;

// Each entry checks the fields its arguments should affect, and sometimes a neighbour that must
// stay untouched. Only "defaults" goes through nearly the whole structure, so a new option's
// default belongs there.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseAcceptTest,
    ::testing::Values(
        AcceptCase{"defaults",
                   {},
                   [](const RunOptions& o) {
                     // Baseline for no arguments and no variables set. Optional fields stay empty
                     // instead of receiving a default, so whoever uses the options can tell "not
                     // given" from a given value.
                     EXPECT_FALSE(o.list);
                     EXPECT_TRUE(o.filters.empty());
                     EXPECT_FALSE(o.exact);
                     EXPECT_FALSE(o.force_run_in_process);
                     EXPECT_FALSE(o.exclude_should_panic);
                     EXPECT_EQ(o.ignored_mode, IgnoredMode::Exclude);
                     // Tests run when neither --test nor --bench is present; the three bench and
                     // test cases further down cover the other combinations.
                     EXPECT_TRUE(o.run_tests);
                     EXPECT_FALSE(o.bench);
                     EXPECT_FALSE(o.logfile.has_value());
                     EXPECT_FALSE(o.no_capture);
                     EXPECT_EQ(o.color, ColorMode::Auto);
                     EXPECT_EQ(o.format, OutputFormat::Pretty);
                     EXPECT_FALSE(o.shuffle);
                     EXPECT_FALSE(o.shuffle_seed.has_value());
                     EXPECT_FALSE(o.test_threads.has_value());
                     EXPECT_TRUE(o.skip.empty());
                     EXPECT_FALSE(o.time_options.has_value());
                     EXPECT_FALSE(o.fail_fast);
                     EXPECT_FALSE(o.show_output);
                     EXPECT_FALSE(o.panic_abort);
                   }},
        AcceptCase{"quiet", {"-q"}, [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Terse); }},
        AcceptCase{"long_quiet", {"--quiet"}, [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Terse); }},
        AcceptCase{"quiet_then_pretty",
                   {"-q", "--format", "pretty"},
                   [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Pretty); }},
        AcceptCase{"terse", {"--format=terse"}, [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Terse); }},
        AcceptCase{"filters_mixed_with_options",
                   {"b", "--exact", "a", "-", "b"},
                   [](const RunOptions& o) {
                     // Free arguments keep their order and their duplicates, may stand between
                     // options, and include a lone "-".
                     EXPECT_EQ(o.filters, (Strings{"b", "a", "-", "b"}));
                     EXPECT_TRUE(o.exact);
                   }},
        AcceptCase{"double_dash_ends_options",
                   {"x", "--", "--list", "-q", "--"},
                   [](const RunOptions& o) {
                     // The first "--" is dropped and ends option parsing. Everything after it is a
                     // filter, including the second "--", so --list and -q have no effect here.
                     EXPECT_EQ(o.filters, (Strings{"x", "--list", "-q", "--"}));
                     EXPECT_FALSE(o.list);
                     EXPECT_EQ(o.format, OutputFormat::Pretty);
                   }},
        AcceptCase{"skip_repeats_in_order",
                   {"--skip", "a", "--skip=b", "--skip", "a"},
                   [](const RunOptions& o) { EXPECT_EQ(o.skip, (Strings{"a", "b", "a"})); }},
        AcceptCase{"value_taken_whatever_it_looks_like",
                   {"--skip", "--exact", "--skip", "--"},
                   [](const RunOptions& o) {
                     // An option that needs a value takes the next argument unseen. The first
                     // --skip consumes "--exact" and the second consumes "--", so the exact flag
                     // stays off and no filter remains.
                     EXPECT_EQ(o.skip, (Strings{"--exact", "--"}));
                     EXPECT_FALSE(o.exact);
                     EXPECT_TRUE(o.filters.empty());
                   }},
        AcceptCase{"attached_value_keeps_later_equals",
                   {"--skip=a=b", "--skip="},
                   [](const RunOptions& o) { EXPECT_EQ(o.skip, (Strings{"a=b", ""})); }},
        AcceptCase{"bench_alone", {"--bench"},
                   [](const RunOptions& o) {
                     EXPECT_TRUE(o.bench);
                     // --bench alone switches tests off; adding --test, as in the next case,
                     // switches them back on.
                     EXPECT_FALSE(o.run_tests);
                   }},
        AcceptCase{"bench_and_test", {"--test", "--bench"},
                   [](const RunOptions& o) {
                     EXPECT_TRUE(o.bench);
                     EXPECT_TRUE(o.run_tests);
                   }},
        AcceptCase{"test_alone", {"--test"},
                   [](const RunOptions& o) {
                     EXPECT_FALSE(o.bench);
                     EXPECT_TRUE(o.run_tests);
                   }},
        AcceptCase{"test_threads_plus", {"--test-threads", "+4"},
                   [](const RunOptions& o) { EXPECT_EQ(o.test_threads, std::optional<std::size_t>(4)); }},
        AcceptCase{"test_threads_attached", {"--test-threads=016"},
                   [](const RunOptions& o) { EXPECT_EQ(o.test_threads, std::optional<std::size_t>(16)); }},
        AcceptCase{"ignored", {"--ignored"},
                   [](const RunOptions& o) { EXPECT_EQ(o.ignored_mode, IgnoredMode::Only); }},
        AcceptCase{"include_ignored", {"--include-ignored"},
                   [](const RunOptions& o) { EXPECT_EQ(o.ignored_mode, IgnoredMode::Include); }},
        AcceptCase{"color_always", {"--color", "always"},
                   [](const RunOptions& o) { EXPECT_EQ(o.color, ColorMode::Always); }},
        AcceptCase{"color_never", {"--color=never"},
                   [](const RunOptions& o) { EXPECT_EQ(o.color, ColorMode::Never); }},
        AcceptCase{"color_auto", {"--color=auto"}, [](const RunOptions& o) { EXPECT_EQ(o.color, ColorMode::Auto); }},
        AcceptCase{"no_capture", {"--no-capture"}, [](const RunOptions& o) { EXPECT_TRUE(o.no_capture); }},
        AcceptCase{"hidden_nocapture", {"--nocapture"}, [](const RunOptions& o) { EXPECT_TRUE(o.no_capture); }},
        AcceptCase{"both_capture_spellings", {"--nocapture", "--no-capture"},
                   [](const RunOptions& o) { EXPECT_TRUE(o.no_capture); }},
        AcceptCase{"plain_flags", {"--list", "--exact", "--show-output"},
                   [](const RunOptions& o) {
                     // These flags are accepted with the gate closed, unlike the experimental ones
                     // below.
                     EXPECT_TRUE(o.list);
                     EXPECT_TRUE(o.exact);
                     EXPECT_TRUE(o.show_output);
                     EXPECT_FALSE(o.panic_abort);
                   }},
        AcceptCase{"unlocked_experimental_flags",
                   {"-Zunstable-options", "--force-run-in-process", "--exclude-should-panic", "--fail-fast",
                    "--shuffle", "--shuffle-seed", "+18446744073709551615"},
                   [](const RunOptions& o) {
                     EXPECT_TRUE(o.force_run_in_process);
                     EXPECT_TRUE(o.exclude_should_panic);
                     EXPECT_TRUE(o.fail_fast);
                     EXPECT_TRUE(o.shuffle);
                     // The largest 64-bit value, 2^64 - 1, with an optional leading plus. The
                     // error table uses the next number up, so together they mark both sides of
                     // the limit.
                     EXPECT_EQ(o.shuffle_seed, std::optional<std::uint64_t>(18446744073709551615u));
                     // Opening the gate does not create time options by itself; that takes
                     // --report-time or --ensure-time.
                     EXPECT_FALSE(o.time_options.has_value());
                   },
                   true},
        AcceptCase{"unlocked_gate_spelled_long", {"--Z=unstable-options", "--format", "json"},
                   [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Json); }, true},
        AcceptCase{"unlocked_gate_in_a_group", {"-qZunstable-options", "--format=junit"},
                   [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Junit); }, true},
        AcceptCase{"quiet_does_not_change_json", {"-q", "-Z", "unstable-options", "--format=json"},
                   [](const RunOptions& o) { EXPECT_EQ(o.format, OutputFormat::Json); }, true},
        AcceptCase{"report_time", {"-Z", "unstable-options", "--report-time"},
                   [](const RunOptions& o) {
                     // Must be fatal, because the lines below dereference the optional.
                     ASSERT_TRUE(o.time_options.has_value());
                     EXPECT_FALSE(o.time_options->ensure_time);
                     // No threshold variable is set in this environment, so these are the built-in
                     // values.
                     EXPECT_EQ(o.time_options->unit.warn, 50ms);
                     EXPECT_EQ(o.time_options->doctest.critical, 1000ms);
                   },
                   true},
        AcceptCase{"ensure_time", {"-Z", "unstable-options", "--ensure-time"},
                   [](const RunOptions& o) {
                     ASSERT_TRUE(o.time_options.has_value());
                     // --ensure-time creates the time options without --report-time being given;
                     // the flag inside is what separates the two.
                     EXPECT_TRUE(o.time_options->ensure_time);
                   },
                   true}),
    [](const auto& info) { return info.param.label; });

// --- help and the deprecation warning -------------------------------------

TEST(ParseCommandLineOutput, HelpIsPrintedWhateverTheOtherValuesAre) {
  // Several of the other arguments would be an error on their own: the format, the zero thread
  // count, the -Z value and the ignored pair. Help wins because it is handled after splitting but
  // before any value is checked. The environment is a named object so that its log can be
  // inspected after the parse.
  const FakeEnvironment env;
  // Captures the descriptor itself, so output is caught whichever way the parser writes it. It has
  // to exist before the call.
  testing::FdCapture out(STDOUT_FILENO);
  const auto outcome = parse_command_line(
      {"./the prog", "--format=xml", "--help", "--test-threads", "0", "-Z", "nonsense", "--ignored",
       "--include-ignored", "--logfile", "x"},
      env.accessor());
  // Puts standard output back before the assertions, so that GoogleTest's own messages do not land
  // in the temporary file.
  const std::string printed = out.finish();

  EXPECT_TRUE(std::holds_alternative<HelpShown>(outcome));
  // The program name is used as given, path and space included.
  EXPECT_EQ(printed, help_text("./the prog"));
  // Help comes before the -Z step, so not even the bootstrap variable is looked up.
  EXPECT_TRUE(env.reads().empty());
}

// "-qh" must find help inside a group of short letters, and "--h" must accept the single letter
// with two dashes.
TEST(ParseCommandLineOutput, ShortHelpInAGroupAndLongSingleLetterForm) {
  for (const auto& args : {Strings{"p", "-qh"}, Strings{"p", "--h"}}) {
    // A new capture for each round, since finish() ends the redirection for good.
    testing::FdCapture out(STDOUT_FILENO);
    const auto outcome = parse_command_line(args, FakeEnvironment{}.accessor());
    EXPECT_EQ(out.finish(), help_text("p"));
    EXPECT_TRUE(std::holds_alternative<HelpShown>(outcome));
  }
}

TEST(ParseCommandLineOutput, LogfileWarnsOnStandardErrorWithoutALineBreak) {
  // The streams are captured separately to show that the warning goes to standard error and that
  // standard output stays empty.
  testing::FdCapture err(STDERR_FILENO);
  testing::FdCapture out(STDOUT_FILENO);
  const auto outcome = parse_command_line(command({"--logfile", "out.txt"}), FakeEnvironment{}.accessor());
  const std::string printed = out.finish();
  // Both captures end before the first assertion, which may leave the test early.
  const std::string warned = err.finish();

  const auto* options = std::get_if<RunOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->logfile, std::optional<std::string>("out.txt"));
  // Full equality, so a trailing newline would fail the test.
  EXPECT_EQ(warned, "warning: `--logfile` is deprecated");
  EXPECT_EQ(printed, "");
}

// The warning is written only once the remaining steps have succeeded: the bad color ends the
// parse with an error and standard error stays empty.
TEST(ParseCommandLineOutput, NoWarningWhenALaterStepFails) {
  testing::FdCapture err(STDERR_FILENO);
  const auto outcome =
      parse_command_line(command({"--logfile", "out.txt", "--color", "bad"}), FakeEnvironment{}.accessor());
  EXPECT_EQ(err.finish(), "");
  EXPECT_TRUE(std::holds_alternative<ParseError>(outcome));
}

TEST(ParseCommandLineOutput, EmptyArgumentListGivesTheDefaults) {
  // Not even a program name is present, so the parser must cope with having no element 0.
  const auto outcome = parse_command_line({}, FakeEnvironment{}.accessor());
  const auto* options = std::get_if<RunOptions>(&outcome);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->format, OutputFormat::Pretty);
  EXPECT_TRUE(options->filters.empty());
}

// --- when the environment is read --------------------------------------------

struct EnvReadCase {
  std::string label;
  std::vector<std::string> args;
  // Names in the order they must be read. An empty list means that the parse must not touch the
  // environment at all.
  std::vector<std::string_view> expected_reads;
};

void PrintTo(const EnvReadCase& c, std::ostream* os) { *os << c.label; }

class EnvironmentReadTest : public ::testing::TestWithParam<EnvReadCase> {};

// Every variable is set to a value that would be fatal or would change the
// outcome, so a read at the wrong moment shows up.
TEST_P(EnvironmentReadTest, ReadsOnlyTheVariablesItsStepsNeedInStepOrder) {
  const auto& c = GetParam();
  // The thread-count variable holds "abc" but appears in no expected list, so a parser that
  // started reading it would fail every case here.
  const FakeEnvironment env{{kBootstrap, "1"}, {std::string(kShuffleVar), "1"}, {std::string(kShuffleSeedVar), "7"},
                            {std::string(kNoCaptureVar), "1"}, {std::string(kThreadsVar), "abc"},
                            {std::string(kTimeUnitVar), "bad"}, {std::string(kTimeIntegrationVar), "bad"},
                            {std::string(kTimeDoctestVar), "bad"}};
  // Tells whether a case reaches the thresholds. It compares whole arguments, so a new case has to
  // spell these options in full for the right branch to be taken.
  const auto has_time = [&] {
    for (const auto& a : c.args) {
      if (a == "--report-time" || a == "--ensure-time") return true;
    }
    return false;
  };
  // Never finished explicitly; the destructor restores standard error when the test ends.
  testing::FdCapture err(STDERR_FILENO);
  if (has_time()) {
    // The unit threshold is the first of the three to be read and its value "bad" is fatal, so the
    // integration and doctest variables never show up in the log.
    EXPECT_THROW(parse_command_line(command(c.args), env.accessor()), FatalError);
  } else {
    // Needed for the help case, which prints. The scope ends with this branch, so standard output
    // is back before the comparison below reports anything.
    testing::FdCapture out(STDOUT_FILENO);
    // The outcome is ignored, because the cases mix options, help and errors; only the log
    // matters.
    parse_command_line(command(c.args), env.accessor());
  }
  // Vectors of string_view and of string cannot be compared directly, so the expected names are
  // copied first.
  const std::vector<std::string> expected(c.expected_reads.begin(), c.expected_reads.end());
  // Compares the whole sequence, so an extra read, a repeated read or a swapped pair fails as well
  // as a missing one.
  EXPECT_EQ(env.reads(), expected);
}

// A variable is read only if its option was not given and its step is reached. With the gate
// closed, only the capture variable counts. In "given_shuffle_skips_its_variable", the seed and
// capture variables are still read before the bad color ends the parse. The two time cases stop at
// the unit threshold without having read the shuffle variable, which shows that thresholds come
// before shuffling.
INSTANTIATE_TEST_SUITE_P(
    Moments, EnvironmentReadTest,
    ::testing::Values(
        EnvReadCase{"closed", {}, {kNoCaptureVar}},
        EnvReadCase{"closed_with_capture_option", {"--no-capture"}, {}},
        EnvReadCase{"closed_with_hidden_capture_option", {"--nocapture", "--test-threads=2"}, {}},
        EnvReadCase{"help_reads_nothing", {"-Z", "unstable-options", "--help"}, {}},
        EnvReadCase{"split_error_reads_nothing", {"-Z", "unstable-options", "--frob"}, {}},
        EnvReadCase{"given_shuffle_skips_its_variable", {"-Z", "unstable-options", "--shuffle", "--color=bad"},
                    {kBootstrapVar, kShuffleSeedVar, kNoCaptureVar}},
        EnvReadCase{"open", {"-Z", "unstable-options"}, {kBootstrapVar, kShuffleVar, kShuffleSeedVar, kNoCaptureVar}},
        EnvReadCase{"open_with_options",
                    {"-Z", "unstable-options", "--shuffle", "--shuffle-seed=3", "--no-capture"},
                    {kBootstrapVar}},
        EnvReadCase{"bad_z_value_stops_after_bootstrap", {"-Z", "unstable-option"}, {kBootstrapVar}},
        EnvReadCase{"thresholds_at_step_nine",
                    {"--shuffle-seed=3", "-Z", "unstable-options", "--report-time"},
                    {kBootstrapVar, kTimeUnitVar}},
        EnvReadCase{"ensure_time_reads_thresholds_too", {"-Z", "unstable-options", "--ensure-time"},
                    {kBootstrapVar, kTimeUnitVar}}),
    [](const auto& info) { return info.param.label; });

// Although the override is set, --shuffle is refused: the variable has an effect only together
// with -Z. The refusal also comes before the capture variable would be read, hence the empty log.
TEST(EnvironmentSettings, BootstrapOverrideIsNeverReadWithoutZ) {
  const FakeEnvironment env{{kBootstrap, ""}};
  const auto outcome = parse_command_line(command({"--shuffle"}), env.accessor());
  EXPECT_TRUE(std::holds_alternative<ParseError>(outcome));
  EXPECT_TRUE(env.reads().empty());
}

TEST(EnvironmentSettings, SwitchesAreOnForAnyValueButZero) {
  struct Case {
    // Empty optional means that the variable is absent, as opposed to present with some text.
    std::optional<std::string> value;
    bool expected;
  };
  // The value is compared as text and not as a number or a word, so "00" and "false" both switch
  // the setting on.
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {"0", false}, {"", true}, {"false", true},
                                        {"00", true}, {"1", true}}) {
    FakeEnvironment env{{kBootstrap, ""}};
    if (c.value) {
      // FakeEnvironment cannot be extended after construction, so it is replaced as a whole. The
      // bootstrap entry must be repeated, or the gate would close and the shuffle variable would
      // be ignored.
      env = FakeEnvironment{{kBootstrap, ""}, {std::string(kNoCaptureVar), *c.value}, {std::string(kShuffleVar), *c.value}};
    }
    // The accessor copies the values when it is made, so it has to be taken after the replacement
    // above.
    const auto outcome = parse_command_line(command({"-Z", "unstable-options"}), env.accessor());
    const auto* options = std::get_if<RunOptions>(&outcome);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->no_capture, c.expected) << "value: " << c.value.value_or("(unset)");
    EXPECT_EQ(options->shuffle, c.expected) << "value: " << c.value.value_or("(unset)");
  }
}

TEST(EnvironmentSettings, ShuffleSeedVariableFillsTheSeedWhenOpen) {
  const FakeEnvironment env{{kBootstrap, ""}, {std::string(kShuffleSeedVar), "+12"}};
  const auto outcome = parse_command_line(command({"-Z", "unstable-options"}), env.accessor());
  ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
  // The variable accepts a leading plus, just like the command-line value.
  EXPECT_EQ(std::get<RunOptions>(outcome).shuffle_seed, std::optional<std::uint64_t>(12));
  // A seed on its own does not turn shuffling on.
  EXPECT_FALSE(std::get<RunOptions>(outcome).shuffle);
}

TEST(EnvironmentSettings, BadShuffleSeedVariableIsFatalOnlyWhenItIsRead) {
  testing::FdCapture err(STDERR_FILENO);
  const FakeEnvironment bad{{kBootstrap, ""}, {std::string(kShuffleSeedVar), "abc"}};
  // Caught by hand instead of with EXPECT_THROW, because the message is checked too.
  try {
    parse_command_line(command({"-Z", "unstable-options"}), bad.accessor());
    // Reached only if nothing was thrown; it records the failure and leaves the test.
    FAIL() << "expected a fatal error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "SCENARIO_SHUFFLE_SEED is `abc`, should be a number.");
  }
  // The same bad value does no harm when the option supplies the seed, or, in the next check, when
  // there is no -Z and the variable is not consulted.
  EXPECT_TRUE(std::holds_alternative<RunOptions>(
      parse_command_line(command({"-Z", "unstable-options", "--shuffle-seed", "1"}), bad.accessor())));
  EXPECT_TRUE(std::holds_alternative<RunOptions>(parse_command_line(command({}), bad.accessor())));
}

TEST(EnvironmentSettings, ThresholdVariablesFeedTheTimeOptions) {
  // Each value is a "warn,critical" pair in milliseconds; "1,2" gives 1 ms and 2 ms, and a plus
  // sign is allowed. The integration variable is left out to show that each kind is filled
  // independently.
  const FakeEnvironment env{{kBootstrap, ""}, {std::string(kTimeUnitVar), "1,2"},
                            {std::string(kTimeDoctestVar), "+30,40"}};
  const auto outcome = parse_command_line(command({"-Z", "unstable-options", "--report-time"}), env.accessor());
  ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
  // A reference into outcome, which therefore has to stay alive until the last check.
  const auto& time = std::get<RunOptions>(outcome).time_options;
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->unit.warn, 1ms);
  EXPECT_EQ(time->unit.critical, 2ms);
  // Built-in value, unaffected by the two variables that are set.
  EXPECT_EQ(time->integration.warn, 500ms);
  EXPECT_EQ(time->doctest.warn, 30ms);
  EXPECT_EQ(time->doctest.critical, 40ms);
}

TEST(EnvironmentSettings, MalformedThresholdIsHarmlessWithoutTimeOptions) {
  testing::FdCapture err(STDERR_FILENO);
  // "500" has no comma and second number, which makes it malformed. It turns fatal only once a
  // time option causes it to be read, as the two parses below show.
  const FakeEnvironment env{{kBootstrap, ""}, {std::string(kTimeUnitVar), "500"}};
  EXPECT_TRUE(std::holds_alternative<RunOptions>(
      parse_command_line(command({"-Z", "unstable-options", "--shuffle"}), env.accessor())));
  EXPECT_THROW(parse_command_line(command({"-Z", "unstable-options", "--ensure-time"}), env.accessor()), FatalError);
}

// What a caller that hands on only the runner's own arguments keeps: the
// same reading of each argument as the parser's.
TEST(ArgumentUse, ReadsEachArgumentAsTheParserWould) {
  // Each string is judged alone, without its neighbours. OptionAndNext tells the caller that the
  // following argument belongs to this one, so "--test-threads" needs it while "--test-threads=4"
  // does not. "-qx" is Unknown because one bad letter spoils the group. Neither the gate nor the
  // value is checked, so "--format=json" is a plain Option, and "--" counts as Free here.
  const std::vector<std::pair<std::string, ArgumentUse>> cases = {
      {"name_filter", ArgumentUse::Free},
      {"-", ArgumentUse::Free},
      {"--", ArgumentUse::Free},
      {"--list", ArgumentUse::Option},
      {"--test-threads", ArgumentUse::OptionAndNext},
      {"--test-threads=4", ArgumentUse::Option},
      {"--format=json", ArgumentUse::Option},
      {"-q", ArgumentUse::Option},
      {"-qh", ArgumentUse::Option},
      {"-Z", ArgumentUse::OptionAndNext},
      {"-Zunstable-options", ArgumentUse::Option},
      {"--h", ArgumentUse::Option},
      {"--terse_output", ArgumentUse::Unknown},
      {"--check_for_leaks=1", ArgumentUse::Unknown},
      {"-x", ArgumentUse::Unknown},
      {"-qx", ArgumentUse::Unknown},
  };
  for (const auto& [arg, use] : cases) EXPECT_EQ(argument_use(arg), use) << arg;
}

}  // namespace
}  // namespace scenario
