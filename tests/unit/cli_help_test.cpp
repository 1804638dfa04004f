/*
 * Builds the help text for a program name and checks it as lines: the usage, the option entries,
 * the closing text and the list of markers. The fixture makes the text afresh for each of its
 * tests, and small helpers cut out the part to compare. The layout rests on one column: a row that
 * starts with 24 spaces continues the entry above it, and other rows in the option list open a new
 * one. The last test compares what print_help writes to standard output with that same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/command_line.hpp"
#include "cli_test_support.hpp"

namespace scenario {
namespace {

using Lines = std::vector<std::string>;

// The blank margin of a continuation row, as wide as the column for option names.
const std::string kPad(24, ' ');

Lines split_lines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  // Blank lines are kept as empty strings, which entry_lines needs to find the end of the options.
  // The line break at the end of the text adds no extra line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains_run(const Lines& lines, const Lines& run) {
  // The rows must follow each other directly, so an extra row or a changed order inside a run
  // counts as missing.
  return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

// The option entries: the lines between "Options:" and the two blank lines.
Lines entry_lines(const Lines& help) {
  // There must be an "Options:" line, since stepping past the result is valid only when the search
  // finds one.
  const auto first = std::find(help.begin(), help.end(), "Options:") + 1;
  // The first blank line ends the list, so this relies on no entry having a blank line in its
  // help.
  const auto last = std::find(first, help.end(), "");
  return Lines(first, last);
}

class HelpText : public ::testing::Test {
 protected:
  const std::string text = help_text("target/prog name");
  // Made from the text above, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  const Lines lines = split_lines(text);
};

TEST_F(HelpText, StartsWithTheUsageOfTheProgramAsGiven) {
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Usage: target/prog name [OPTIONS] [FILTERS...]");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Options:");
  EXPECT_EQ(split_lines(help_text("..."))[0], "Usage: ... [OPTIONS] [FILTERS...]");
}

TEST_F(HelpText, RendersTheKnownEntriesLineForLine) {
  // Help starts on the same row only if the name leaves room for a space before column 24. "    -Z
  // unstable-options" is 23 characters long and just fits, while "        --include-ignored" has
  // 25 and sends its help to the next row. Some runs end with the first row of the next entry,
  // which shows that the wrapped text stops there.
  const std::vector<Lines> runs = {
      {"        --include-ignored ", kPad + "Run ignored and not ignored tests",
       "        --ignored       Run only ignored tests"},
      {"    -h, --help          Display this message"},
      {"        --logfile PATH  Write logs to the specified file (deprecated)"},
      {"        --no-capture    don't capture stdout/stderr of each task, allow", kPad + "printing directly"},
      {"        --test-threads n_threads", kPad + "Number of threads used for running tests in parallel"},
      {"        --color auto|always|never", kPad + "Configure coloring of output:",
       kPad + "auto = colorize if stdout is a tty and tests are run", kPad + "on serially (default);",
       kPad + "always = always colorize output;", kPad + "never = never colorize output;",
       "        --format pretty|terse|json|junit"},
      {"    -q, --quiet         Display one character per test instead of one line.", kPad + "Alias to --format=terse"},
      {"    -Z unstable-options Enable preview-only flags:",
       kPad + "unstable-options = Allow use of experimental features"},
      // Blank help lines are dropped, and a line never continues the row before it.
      {"        --report-time   Show execution time of each test.",
       kPad + "Threshold values for colorized output can be", kPad + "configured via",
       kPad + "`SCENARIO_TIME_UNIT`, `SCENARIO_TIME_INTEGRATION` and",
       kPad + "`SCENARIO_TIME_DOCTEST` environment variables.", kPad + "Expected format of environment variable is",
       kPad + "`VARIABLE=WARN_TIME,CRITICAL_TIME`.", kPad + "Durations must be specified in milliseconds, e.g.",
       kPad + "`500,2000` means that the warn time", kPad + "is 0.5 seconds, and the critical time is 2 seconds.",
       kPad + "Not available for --format=terse"},
      // Its second row is exactly 54 characters long.
      {"        --ensure-time   Treat excess of the test execution time limit as", kPad + "error.",
       kPad + "Threshold values for this option can be configured via"},
      {"        --shuffle-seed SEED", kPad + "Run tests in random order; seed the random number",
       kPad + "generator with SEED"},
  };
  for (const auto& run : runs) EXPECT_TRUE(contains_run(lines, run)) << "missing: " << ::testing::PrintToString(run);
}

TEST_F(HelpText, ListsEveryOptionOnceInTableOrderWithoutTheHiddenOne) {
  Lines names;
  for (const auto& line : entry_lines(lines)) {
    // Continuation rows name no option.
    if (line.rfind(kPad, 0) == 0) continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    // "-Z" has no comma after it, so it is kept under its short name.
    if (first.back() == ',') words >> first;  // "-h," is followed by the long name
    names.push_back(first);
  }
  EXPECT_EQ(names, (Lines{"--include-ignored", "--ignored", "--force-run-in-process", "--exclude-should-panic",
                          "--test", "--bench", "--list", "--fail-fast", "--help", "--logfile", "--no-capture",
                          "--test-threads", "--skip", "--quiet", "--exact", "--color", "--format", "--show-output",
                          "-Z", "--report-time", "--ensure-time", "--shuffle", "--shuffle-seed"}));
  // The hyphen keeps --no-capture from matching this search, so a hit could only be the hidden
  // spelling.
  EXPECT_EQ(text.find("nocapture "), std::string::npos);
}

TEST_F(HelpText, EntryRowsStayWithinTheHelpColumn) {
  for (const auto& line : entry_lines(lines)) {
    // 24 columns for the name and 54 for the help, 78 in all.
    EXPECT_LE(line.size(), 24u + 54u) << line;
    if (line.rfind(kPad, 0) == 0) {
      // The margin must be exactly 24 spaces, so the next character may not be one more.
      EXPECT_NE(line[24], ' ') << "continuation not aligned: " << line;
    } else {
      // An entry with a short name starts at column 4 and one without at column 8. As "-h, " takes
      // four characters, the long names line up.
      EXPECT_TRUE(line.rfind("    -", 0) == 0 || line.rfind("        --", 0) == 0) << line;
    }
  }
}

TEST_F(HelpText, EndsWithTheClosingTextAndTheMarkerList) {
  // Starts with the last row of the last option, so the search also fixes where the list ends and
  // that two blank lines follow it.
  const std::string closing =
      "                        generator with SEED\n"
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
  const auto at = text.find(closing);
  ASSERT_NE(at, std::string::npos);
  // Everything after the closing text must belong to the marker list.
  const Lines markers = split_lines(text.substr(at + closing.size()));
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(text.back(), '\n');

  // Four entries: marker at column 4, "- " at one shared column, continuation
  // rows aligned with the explanation.
  const std::size_t dash = markers[0].find(" - ") + 1;
  Lines heads;
  for (const auto& row : markers) {
    EXPECT_LE(row.size(), 80u) << row;
    if (row.rfind(std::string(dash + 2, ' '), 0) == 0) {
      EXPECT_NE(row[dash + 2], ' ') << row;
      continue;
    }
    ASSERT_EQ(row.rfind("    ", 0), 0u) << row;
    EXPECT_NE(row[4], ' ') << row;
    EXPECT_EQ(row.substr(dash, 2), "- ") << row;
    // The name runs from column 4 to the first space. For "should_fail(text)" that space is at 21,
    // so 17 characters are taken. A name with a space inside is cut there, which is why
    // "BENCHMARK(name," is expected below.
    heads.push_back(row.substr(4, row.find(' ', 4) - 4));
  }
  EXPECT_EQ(heads, (Lines{"SCENARIO(name)", "BENCHMARK(name,", "should_fail(text)", "ignored(reason)"}));
  EXPECT_NE(text.find("Running with --ignored or --include-ignored will run"), std::string::npos);
}

TEST(PrintHelp, WritesTheHelpTextToStandardOutput) {
  // Must exist before print_help runs, so that the output goes into the capture.
  testing::FdCapture out(STDOUT_FILENO);
  print_help("prog");
  // An exact match, so print_help may add nothing of its own, not even a final line break.
  EXPECT_EQ(out.finish(), help_text("prog"));
}

}  // namespace
}  // namespace scenario
