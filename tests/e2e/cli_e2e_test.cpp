// The command line as a user types it: the help, refused command lines, and
// environment settings that end the process before anything runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// Needed together with `-Z unstable-options` to open the experimental options; either one without
// the other is refused or has no effect.
const Env kBootstrap{{"SCENARIO_BOOTSTRAP", "1"}};
const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";
// The width of the help's option column. Continuation lines start with it, so that they stand
// under the descriptions.
const std::string kPad(24, ' ');

e2e::RunResult run_dashboard(std::vector<std::string> args, Env env = {}) {
  return e2e::run({.program = e2e::dashboard_program(), .args = std::move(args), .env = std::move(env)});
}

// Insertion keeps a value already present, so on a shared key the first map wins. The first map is
// taken by value, which leaves kBootstrap unchanged when it is passed in.
Env with(Env env, const Env& more) {
  env.insert(more.begin(), more.end());
  return env;
}

// The description column starts at 24. `--ignored` ends at 8 + 9 = 17 and is padded up to it,
// while `--include-ignored` ends at 8 + 17 = 25, past the column, so its description moves to the
// next line. The space before that line break is part of the expected text.
std::string help_head(const std::string& program) {
  return "Usage: " + program + " [OPTIONS] [FILTERS...]\n\nOptions:\n        --include-ignored \n" + kPad +
         "Run ignored and not ignored tests\n        --ignored       Run only ignored tests\n";
}

// Each entry begins with a line break, so that a match has to start at the beginning of a line.
// The entries are searched for one by one, so their order in the help is not pinned.
const std::vector<std::string> kPinnedHelpEntries = {
    "\n    -h, --help          Display this message\n",
    "\n        --logfile PATH  Write logs to the specified file (deprecated)\n",
    "\n        --no-capture    don't capture stdout/stderr of each task, allow\n" + kPad + "printing directly\n",
    "\n        --test-threads n_threads\n" + kPad + "Number of threads used for running tests in parallel\n",
    "\n        --color auto|always|never\n" + kPad + "Configure coloring of output:\n" + kPad +
        "auto = colorize if stdout is a tty and tests are run\n" + kPad + "on serially (default);\n" + kPad +
        "always = always colorize output;\n" + kPad + "never = never colorize output;\n",
    "\n    -Z unstable-options Enable preview-only flags:\n" + kPad +
        "unstable-options = Allow use of experimental features\n",
};

// Runs without a gap from the last option to the heading of the marker list. The help test cuts
// the text where this block ends, so the block must stop right before the first marker.
const std::string kHelpClosing =
    "        --shuffle-seed SEED\n" + kPad + "Run tests in random order; seed the random number\n" + kPad +
    "generator with SEED\n"
    "\n\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

// Help wins over bad values, such as an unknown format, an unknown colour or zero threads, but not
// over an option that does not exist: `--help --frob` is among the refused command lines below.
// The forms `--h` and `-qh` show that an abbreviated name and a group of short options count as
// asking for it too.
TEST(Help, IsPrintedOnStandardOutputWhateverElseIsGiven) {
  const std::string program = e2e::dashboard_program();
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help"},      {"-h"},        {"--h"}, {"-qh"}, {"--help", "--format=xml"}, {"--test-threads", "0", "-h"},
      {"--color=purple", "--help"}, {"note_edit", "--help", "--exact"},
  };
  // Every other form is compared with this one output, so the detailed checks further down need to
  // look at one text only.
  const std::string first = run_dashboard({"--help"}).out;
  for (const auto& args : command_lines) {
    const std::string shown = ::testing::PrintToString(args);
    const auto r = run_dashboard(args);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.out, first) << shown;
  }

  // A reverse search limited to position 0 finds the text only at the very start, which makes this
  // a test for a prefix.
  EXPECT_EQ(first.rfind(help_head(program), 0), 0u) << first;
  for (const auto& entry : kPinnedHelpEntries) EXPECT_NE(first.find(entry), std::string::npos) << entry;
  const auto closing = first.find(kHelpClosing);
  // Stops the test when the block is missing, because adding its size to npos would wrap round to
  // a small offset and cut the text at a wrong place.
  ASSERT_NE(closing, std::string::npos) << first;
  // The marker list is last; its final entry is the ignore marker's.
  const std::string attributes = first.substr(closing + kHelpClosing.size());
  EXPECT_EQ(attributes.rfind("    ", 0), 0u) << attributes;
  EXPECT_NE(attributes.find("Running with --ignored or --include-ignored will run"), std::string::npos);
  EXPECT_EQ(attributes.back(), '\n');
  // Together with the check before it, this asks for exactly one line break at the end.
  EXPECT_NE(attributes.substr(attributes.size() - 2), "\n\n");
  // Only the hyphenated spelling `--no-capture` may appear in the help.
  EXPECT_EQ(first.find("--nocapture"), std::string::npos);
}

TEST(Help, UsageLineShowsTheProgramNameAsGiven) {
  const std::filesystem::path dashboard = e2e::dashboard_program();
  const std::string link = e2e::temp_dir() + "/renamed program";
  std::filesystem::create_symlink(dashboard, link);
  // Each path must come back exactly as it was given: a `/./` in the middle is not tidied away, a
  // symbolic link shows its own name and not its target's, and a space in the name is neither
  // quoted nor escaped.
  const std::vector<std::string> programs = {
      dashboard.string(),
      (dashboard.parent_path() / "." / dashboard.filename()).string(),
      link,
      e2e::fixture_program("fixture_outcomes"),
  };
  for (const auto& program : programs) {
    const auto r = e2e::run({.program = program, .args = {"--help"}});
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.out.rfind(help_head(program), 0), 0u) << r.out;
  }
}

// The help is a report like any other: a write that fails ends the program
// with the one I/O error line, not with success.
TEST(Help, AFailingWriteEndsWithTheIoErrorLine) {
  // Pairs a way of breaking standard output with the system error it causes, which is the part of
  // the message that differs between the rows.
  struct Case {
    e2e::RunSpec launch;
    std::string error;
  };
  // Three different failures: a device that refuses every write as full, a pipe with nobody left
  // to read it, and a descriptor that is not open at all. The last has no named kind of its own
  // and is reported as Uncategorized.
  const std::vector<Case> cases = {
      {{.program = e2e::dashboard_program(), .args = {"--help"}, .stdout_file = "/dev/full"},
       "StorageFull: No space left on device (os error 28)"},
      {{.program = e2e::dashboard_program(), .args = {"--help"}, .stdout_reader_gone = true},
       "BrokenPipe: Broken pipe (os error 32)"},
      {{.program = e2e::dashboard_program(), .args = {"-h"}, .close_stdout = true},
       "Uncategorized: Bad file descriptor (os error 9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = e2e::run(c.launch);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A
    // signal of 0 shows that the program got the failed write back as an ordinary error and could
    // report it.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 101);
    // The message speaks of listing tests although help was asked for; both share this wording.
    EXPECT_EQ(r.err, "error: io error when listing tests: " + c.error + "\n");
  }
}

// The message is stored without the `error: ` prefix and the final line break, which the loop adds
// for every row.
struct RefusedCommandLine {
  std::vector<std::string> args;
  Env env;
  std::string message;
};

TEST(CommandLineErrors, PrintOneErrorLineAndEndWithStatus101) {
  const std::string gated = " is only accepted on the preview compiler with -Z unstable-options";
  // Left with an open bracket on purpose: each row that uses it adds the reason and the closing
  // bracket.
  const std::string not_a_count = "argument for --test-threads must be a number > 0 (error: ";
  // Rows with two mistakes pin which one is reported. An unknown option comes before a repeated
  // one, and a closed experimental gate before a bad thread count. An option that needs a value
  // takes the next word whatever it looks like, so `--format --color` complains about the format
  // `--color`, and `-1` is read as a thread count. An empty value is not a missing one:
  // `--test-threads=` fails as a number, `--test-threads` alone as an option without its argument.
  // The seed 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const std::vector<RefusedCommandLine> cases = {
      {{"--frob"}, {}, "Unrecognized option: 'frob'"},
      {{"-x"}, {}, "Unrecognized option: 'x'"},
      {{"-5"}, {}, "Unrecognized option: '5'"},
      {{"--frob=1"}, {}, "Unrecognized option: 'frob'"},
      {{"--help", "--frob"}, {}, "Unrecognized option: 'frob'"},
      {{"--frob", "--exact", "--exact"}, {}, "Unrecognized option: 'frob'"},
      {{"--list=1"}, {}, "Option 'list' does not take an argument"},
      {{"--exact=yes"}, {}, "Option 'exact' does not take an argument"},
      {{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
      {{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
      {{"--q", "--quiet"}, {}, "Option 'quiet' given more than once"},
      // Repeated options are reported in the order of the option table.
      {{"--exact", "--exact", "-q", "-q"}, {}, "Option 'quiet' given more than once"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "00"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads="}, {}, not_a_count + "cannot parse integer from empty string)"},
      {{"--test-threads", "-1"}, {}, not_a_count + "invalid digit found in string)"},
      {{"--test-threads", "99999999999999999999"}, {}, not_a_count + "number too large to fit in target type)"},
      {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      {{"--logfile"}, {}, "Argument to option 'logfile' missing"},
      {{"--color="}, {}, "argument for --color must be auto, always, or never (was )"},
      {{"--color", "Never"}, {}, "argument for --color must be auto, always, or never (was Never)"},
      {{"--format=JSON"}, {}, "argument for --format must be pretty, terse, json or junit (was JSON)"},
      {{"--format", "--color"}, {}, "argument for --format must be pretty, terse, json or junit (was --color)"},
      {{"--ignored", "--include-ignored"}, {}, "the options --include-ignored and --ignored are mutually exclusive"},
      {{"-Z", "unstable-options"}, {}, "the option `Z` is only accepted on the preview compiler"},
      {{"-Zunstable-options", "--shuffle"}, {}, "the option `Z` is only accepted on the preview compiler"},
      {{"-Z", "unstable-option"}, kBootstrap, "Unrecognized option to `Z`"},
      {{"-Z", "unstable-options", "--ignored", "--include-ignored"}, kBootstrap,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"-Z", "unstable-options", "--shuffle-seed", "x"}, kBootstrap,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"-Z", "unstable-options", "--shuffle-seed", "18446744073709551616"}, kBootstrap,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
      {{"--force-run-in-process"}, {}, "The \"force-run-in-process\" flag" + gated},
      {{"--exclude-should-panic"}, {}, "The \"exclude-should-panic\" flag" + gated},
      {{"--fail-fast"}, {}, "The \"fail-fast\" flag" + gated},
      {{"--report-time"}, {}, "The \"report-time\" flag" + gated},
      {{"--ensure-time"}, {}, "The \"ensure-time\" flag" + gated},
      {{"--shuffle"}, {}, "The \"shuffle\" flag" + gated},
      {{"--shuffle-seed", "1"}, {}, "The \"shuffle-seed\" option" + gated},
      {{"--format", "json"}, {}, "The \"json\" format" + gated},
      {{"--format=junit"}, {}, "The \"junit\" format" + gated},
      {{"-q", "--format", "json"}, {}, "The \"json\" format" + gated},
      // The bootstrap setting alone opens nothing.
      {{"--shuffle"}, kBootstrap, "The \"shuffle\" flag" + gated},
      // The experimental gate is checked before the thread count.
      {{"--test-threads", "0", "--shuffle"}, {}, "The \"shuffle\" flag" + gated},
  };
  for (const auto& c : cases) {
    const auto r = run_dashboard(c.args, c.env);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 101) << shown;
    // A refused command line leaves standard output empty, so a script that reads the results
    // never gets half a report.
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "error: " + c.message + "\n") << shown;
  }
}

// Replaces the place in the runner's own source, which moves with every edit there:
// `runner/src/a/b.cpp:12:5:` becomes `{runner}:`. Only the matched part is replaced, so a longer
// path in front of it would stay and fail the comparison.
std::string mask_runner_position(std::string text) {
  static const std::regex position("runner/src/[A-Za-z0-9_/]+\\.cpp:[0-9]+:[0-9]+:");
  return std::regex_replace(text, position, "{runner}:");
}

// Holds only the line that names the problem. The loop puts the thread header before it and the
// backtrace note after it.
struct FatalSetting {
  Env env;
  std::vector<std::string> args;
  std::string message;
};

TEST(EnvironmentFatalErrors, EndTheProcessWithAFailureReportBeforeAnyOutput) {
  // The time limits are read only when one of these two flags asks for them, so the rows about
  // limits need one to reach the error.
  const std::vector<std::string> report_time = {"-Z", "unstable-options", "--report-time"};
  const std::vector<std::string> ensure_time = {"-Z", "unstable-options", "--ensure-time"};
  // The thread count is read even when the filter matches no scenario, and a variable set to
  // nothing counts as set. Values are not trimmed, so ` 500` is no number and the message shows
  // its space. Limits are split at the first comma only: `500,2000,3000` gives 500 and
  // `2000,3000`, and the second piece is refused. With `200,100` both numbers parse, but the
  // warning limit of 200 is above the critical 100. The shuffle seed is read once the experimental
  // options are open, even without `--shuffle`.
  const std::vector<FatalSetting> cases = {
      {{{"SCENARIO_THREADS", "0"}}, {}, "SCENARIO_THREADS is `0`, should be a positive integer."},
      {{{"SCENARIO_THREADS", "abc"}}, {}, "SCENARIO_THREADS is `abc`, should be a positive integer."},
      {{{"SCENARIO_THREADS", ""}}, {}, "SCENARIO_THREADS is ``, should be a positive integer."},
      {{{"SCENARIO_THREADS", "-2"}}, {"note_edit"}, "SCENARIO_THREADS is `-2`, should be a positive integer."},
      {{{"SCENARIO_THREADS", "0"}},
       {"--exact", "no_such_scenario"},
       "SCENARIO_THREADS is `0`, should be a positive integer."},
      {with(kBootstrap, {{"SCENARIO_TIME_UNIT", "500"}}), report_time,
       "Duration variable SCENARIO_TIME_UNIT expected to have 2 numbers separated by comma, but got 500"},
      {with(kBootstrap, {{"SCENARIO_TIME_UNIT", "500"}}), ensure_time,
       "Duration variable SCENARIO_TIME_UNIT expected to have 2 numbers separated by comma, but got 500"},
      {with(kBootstrap, {{"SCENARIO_TIME_UNIT", " 500,600"}}), report_time,
       "Duration value in variable SCENARIO_TIME_UNIT is expected to be a number, but got  500"},
      {with(kBootstrap, {{"SCENARIO_TIME_INTEGRATION", "200,100"}}), report_time,
       "Test execution warn time should be less or equal to the critical time"},
      {with(kBootstrap, {{"SCENARIO_TIME_DOCTEST", "500,2000,3000"}}), ensure_time,
       "Duration value in variable SCENARIO_TIME_DOCTEST is expected to be a number, but got 2000,3000"},
      {with(kBootstrap, {{"SCENARIO_SHUFFLE_SEED", "abc"}}), {"-Z", "unstable-options"},
       "SCENARIO_SHUFFLE_SEED is `abc`, should be a number."},
      {with(kBootstrap, {{"SCENARIO_SHUFFLE_SEED", "-1"}}), {"-Z", "unstable-options", "--shuffle"},
       "SCENARIO_SHUFFLE_SEED is `-1`, should be a number."},
  };
  for (const auto& c : cases) {
    const auto r = run_dashboard(c.args, c.env);
    const std::string shown = ::testing::PrintToString(c.env) + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 101) << shown;
    // Not even the line with the number of tests may appear, which shows that the settings are
    // read before the report begins.
    EXPECT_EQ(r.out, "") << shown;
    // The whole of standard error is compared, so the report must come once, from the main thread,
    // with nothing around it.
    EXPECT_EQ(mask_runner_position(e2e::mask_thread_ids(r.err)),
              "\nthread 'main' ({tid}) panicked at {runner}:\n" + c.message + "\n" + kBacktraceNote)
        << shown;
  }
}

// All rows are expected to succeed, so only the opening line, which also carries the shuffle seed,
// differs between them.
struct UnreadSetting {
  Env env;
  std::vector<std::string> args;
  std::string running_line;
};

TEST(EnvironmentFatalErrors, MalformedSettingsThatAreNotReadChangeNothing) {
  // The counterpart of the fatal rows: the same bad values, each with a reason not to be read. A
  // thread count or seed on the command line takes the place of the variable. Time limits are
  // skipped without a flag that uses them, and the seed without the experimental options. The last
  // row holds a well-formed value, which must not turn on shuffling while those options are
  // closed.
  const std::vector<UnreadSetting> cases = {
      {{{"SCENARIO_THREADS", "0"}}, {"--test-threads", "2"}, "running 2 tests"},
      {{{"SCENARIO_THREADS", "abc"}}, {"--test-threads", "1"}, "running 2 tests"},
      {{{"SCENARIO_TIME_UNIT", "500"}}, {}, "running 2 tests"},
      {with(kBootstrap, {{"SCENARIO_TIME_INTEGRATION", "200,100"}}), {"-Z", "unstable-options"}, "running 2 tests"},
      {{{"SCENARIO_SHUFFLE_SEED", "abc"}}, {}, "running 2 tests"},
      {with(kBootstrap, {{"SCENARIO_SHUFFLE_SEED", "abc"}}), {"-Z", "unstable-options", "--shuffle-seed", "3"},
       "running 2 tests (shuffle seed: 3)"},
      {{{"SCENARIO_SHUFFLE", "1"}}, {}, "running 2 tests"},
  };
  for (const auto& c : cases) {
    const auto r = run_dashboard(c.args, c.env);
    const std::string shown = ::testing::PrintToString(c.env) + " " + ::testing::PrintToString(c.args);
    const std::string out = e2e::mask_times(r.out);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    // The running line must open the output, so neither a warning nor a shuffle seed that was not
    // asked for can slip in before or onto it.
    EXPECT_EQ(out.rfind("\n" + c.running_line + "\n", 0), 0u) << shown << "\n" << out;
    const std::string summary =
        "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
    // The counts are pinned as well, so a setting that was ignored can't have dropped or skipped a
    // scenario unnoticed.
    EXPECT_TRUE(out.ends_with(summary)) << shown << "\n" << out;
  }
}

}  // namespace
