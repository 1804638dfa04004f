// Colour in the console reports: escape bytes come only from the terminal
// description that TERM names, and only when colour is on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "json_lines.hpp"
#include "junit_validation.hpp"
#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;

using e2e::find_program;


// These are the bytes that "e2e-eight" yields when its strings are expanded: setaf with 2 gives
// ESC[32m, with 1 ESC[31m and with 3 ESC[33m. kReset is that entry's sgr0, ESC[m, and not the
// longer ESC[0m that the mintty case below expects.
const std::string kGreen = "\x1b[32m";
const std::string kRed = "\x1b[31m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[m";

// Three compiled descriptions: a usual eight-colour one, one with two
// colours, and one that lacks "setab". Empty when tic is missing or fails.
const std::optional<std::string>& terminfo_dir() {
  // The lambda runs once per process and its result is kept, a failure included, so tic is not
  // started again for each test.
  static const std::optional<std::string> dir = []() -> std::optional<std::string> {
    const auto tic = find_program("tic");
    if (!tic) return std::nullopt;
    const std::string base = e2e::temp_dir();
    const std::string source = base + "/e2e.ti";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // tic reads the file. In the entries %p1 pushes the first parameter and %d prints it as a
    // decimal number; "e2e-badreset" asks for text with %s instead, in a capability that is
    // normally expanded without a parameter.
    std::ofstream(source) << "e2e-eight|eight colours,\n"
                             "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n"
                             "e2e-two|two colours,\n"
                             "\tcolors#2, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n"
                             "e2e-nosetab|no background colour,\n"
                             "\tcolors#8, setaf=\\E[3%p1%dm, sgr0=\\E[m,\n"
                             "e2e-padded|delays after the sequences,\n"
                             "\tcolors#8, setaf=\\E[3%p1%dm$<2>, setab=\\E[4%p1%dm, sgr0=\\E[m$<5*/>,\n"
                             "e2e-badreset|a reset that cannot be expanded,\n"
                             "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[%p1%sm,\n";
    // With -o the compiled entries go under the temporary folder and leave the user's own terminfo
    // database alone.
    const auto r = e2e::run({.program = *tic, .args = {"-x", "-o", base + "/db", source}});
    // A tic that rejects the source counts like a missing one: the tests that need the entries are
    // skipped, not failed.
    if (r.status != 0) return std::nullopt;
    return base + "/db";
  }();
  return dir;
}

// Base of the tests that need the compiled descriptions. SetUp skips the test when there are none,
// and that check is what lets term() dereference the optional.
class ColourE2e : public testing::Test {
 protected:
  void SetUp() override {
    if (!terminfo_dir()) GTEST_SKIP() << "tic is not available";
  }

  // Call it only from a test body, which runs after SetUp has found a folder. The map is returned
  // by value, so a test can add its own variables to it.
  static std::map<std::string, std::string> term(const std::string& name) {
    return {{"TERMINFO", *terminfo_dir()}, {"TERM", name}, {"SCENARIO_BOOTSTRAP", "1"}};
  }
};

// The reset is part of the expected word, so coloured(kGreen, "ok") is ESC[32mok followed by
// ESC[m. Where a terminal gets no colour but still a reset, the cases append kReset themselves.
std::string coloured(const std::string& colour, const std::string& word) { return colour + word + kReset; }

// The dashboard run, sequential, with the label and summary word given whole.
std::string dashboard_output(const std::string& ok) {
  // The same text stands in three places, after both scenario names and in the summary, so one
  // parameter checks that they are all coloured alike. {time} is what mask_times leaves in place
  // of the duration.
  return "\nrunning 2 tests\ntest " + kNoteEdit + " ... " + ok + "\ntest " + kSummary + " ... " + ok +
         "\n\ntest result: " + ok + ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
         "finished in {time}\n\n";
}

// The rows below fill this by position, so the order of the fields matters. A row that leaves out
// extra_env gets an empty map.
struct DashboardColourCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string label;
  std::optional<std::string> term;  // absent: TERM unset
  std::vector<std::string> args;
  bool pty;
  // The full bytes, escape sequences included, and not just the word.
  std::string ok;  // how "ok" appears
  std::map<std::string, std::string> extra_env;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Failures then show the label in place of a dump of the fields.
void PrintTo(const DashboardColourCase& c, std::ostream* os) { *os << c.label; }

// Each row pairs a terminal and its options with the exact bytes around "ok". With two colours the
// usable numbers are 0 and 1, so green (2) is dropped while the reset is still written. The rows
// name a terminal but not its folder, so building them does not run tic.
std::vector<DashboardColourCase> dashboard_colour_cases() {
  const std::string plain = "ok";
  return {
      {"eight_colours_on_a_terminal", "e2e-eight", {}, true, coloured(kGreen, "ok")},
      // Padding marks are delays for the terminal library, not bytes to write.
      {"padding_marks_left_out", "e2e-padded", {}, true, coloured(kGreen, "ok")},
      {"two_colours_reset_only", "e2e-two", {}, true, "ok" + kReset},
      // Without "setab" no colour is usable; the reset still follows each word.
      {"no_setab_resets_only", "e2e-nosetab", {}, true, "ok" + kReset},
      {"never_on_a_terminal", "e2e-eight", {"--color", "never"}, true, plain},
      {"always_on_a_pipe", "e2e-eight", {"--color", "always"}, false, coloured(kGreen, "ok")},
      {"auto_on_a_pipe", "e2e-eight", {}, false, plain},
      {"auto_without_capture_on_a_terminal", "e2e-eight", {"--no-capture"}, true, plain},
      {"always_without_capture", "e2e-eight", {"--no-capture", "--color", "always"}, true, coloured(kGreen, "ok")},
      {"term_unset", std::nullopt, {"--color", "always"}, true, plain},
      {"unknown_term", "e2e-missing", {"--color", "always"}, true, plain},
      // Under mintty an unknown TERM falls back to the built-in description.
      {"unknown_term_under_mintty", "e2e-missing", {"--color", "always"}, true, "\x1b[32mok\x1b[0m",
       {{"MSYSCON", "mintty.exe"}}},
  };
}

// Takes the skip and term() from ColourE2e and only the parameter from WithParamInterface.
// TestWithParam would not do here, since it would bring in a second testing::Test base.
class DashboardColour : public ColourE2e, public testing::WithParamInterface<DashboardColourCase> {};

TEST_P(DashboardColour, WritesExactBytes) {
  const DashboardColourCase& c = GetParam();
  // With no terminal name the map still gives the folder of descriptions, so the plain output
  // comes from the absent TERM and not from a database that cannot be found.
  auto env = c.term ? term(*c.term) : std::map<std::string, std::string>{{"TERMINFO", *terminfo_dir()}};
  // insert leaves keys that are already there untouched, so extra_env can add a variable such as
  // MSYSCON but cannot replace TERM or TERMINFO.
  env.insert(c.extra_env.begin(), c.extra_env.end());
  // One worker fixes the order of the two scenario lines, which dashboard_output spells out. The
  // case's own options come after it.
  std::vector<std::string> args{"--test-threads", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = e2e::run({.program = e2e::dashboard_program(), .args = args, .env = env, .stdout_pty = c.pty});
  // Only the times are masked; every escape byte takes part in the comparison.
  EXPECT_EQ(e2e::mask_times(r.out), dashboard_output(c.ok));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DashboardColour, testing::ValuesIn(dashboard_colour_cases()),
                         [](const auto& info) { return info.param.label; });

// Replaces what the expected text cannot know: the thread id, as in "' (4711) panicked", and the
// number of scenarios filtered out, which depends on how many others the program registers. The
// quote and the word "panicked" are part of the pattern so that other numbers in brackets stay as
// they are.
std::string mask_run_details(std::string text) {
  text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' ({tid}) panicked");
  return std::regex_replace(text, std::regex("[0-9]+ filtered out"), "{n} filtered out");
}

std::string outcomes_output(const std::string& failed, const std::string& ignored_slow, const std::string& ignored,
                            const std::string& ok) {
  // The word for a failure is used twice, on the scenario's line and in the summary. The position
  // 19:29 belongs to the fixture's source, so lines added above that spot in the fixture mean a
  // change here too.
  return "\nrunning 4 tests\n"
         "test fails_condition ... " + failed + "\n"
         "test ignored_with_reason ... " + ignored_slow + "\n"
         "test ignored_without_reason ... " + ignored + "\n"
         "test passes ... " + ok + "\n"
         "\nfailures:\n\n---- fails_condition stdout ----\n"
         "\nthread 'fails_condition' ({tid}) panicked at tests/fixtures/fixture_outcomes.cpp:19:29:\n"
         "arithmetic is off\n"
         "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n"
         "\n\nfailures:\n    fails_condition\n"
         "\ntest result: " + failed + ". 1 passed; 1 failed; 2 ignored; 0 measured; {n} filtered out; "
         "finished in {time}\n\n";
}

e2e::RunResult run_outcomes(const std::map<std::string, std::string>& env,
                            const std::string& program = "fixture_outcomes") {
  // The names are matched exactly, and a single worker keeps their lines in a fixed order. That
  // order is the one in outcomes_output, with fails_condition first, and not the order of these
  // arguments. The pseudo-terminal lets the automatic colour setting show colour. A program passed
  // in place of the default must have the same four scenarios.
  return e2e::run({.program = e2e::fixture_program(program),
                   .args = {"--test-threads", "1", "--exact", "passes", "fails_condition", "ignored_with_reason",
                            "ignored_without_reason"},
                   .env = env,
                   .stdout_pty = true});
}

TEST_F(ColourE2e, EveryLabelHasItsColour) {
  const auto r = run_outcomes(term("e2e-eight"));
  EXPECT_EQ(mask_run_details(e2e::mask_times(r.out)),
            outcomes_output(coloured(kRed, "FAILED"), coloured(kYellow, "ignored, slow"),
                            coloured(kYellow, "ignored"), coloured(kGreen, "ok")));
  // The status is 101 because one of the four scenarios fails; colour has no part in it.
  EXPECT_EQ(r.status, 101);
}

// Without a terminal-description library to open, a terminal that asks for
// colour gets the bytes of a run whose TERM has no description, the mintty
// fallback included (its description needs the library's expander).
TEST_F(ColourE2e, WithoutTheLibraryTheReportIsAsPlainAsWithoutADescription) {
  auto without_description = term("e2e-missing");
  // This run is the yardstick for the loop below: same scenarios, but a TERM without a
  // description.
  const auto plain = run_outcomes(without_description);
  ASSERT_EQ(plain.status, 101);
  // Without this check the comparison below would also hold if both runs were coloured in the same
  // way.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << testing::PrintToString(plain.out);
  auto under_mintty = term("e2e-eight");
  under_mintty["MSYSCON"] = "mintty.exe";
  // The first environment gives full colour when the library is present, as EveryLabelHasItsColour
  // shows. The second adds the variable that switches on the mintty fallback.
  for (const auto& env : {term("e2e-eight"), under_mintty}) {
    const auto r = run_outcomes(env, "fixture_outcomes_without_terminal_library");
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.err, plain.err);
    // Both sides are masked because each run has its own times and thread ids.
    EXPECT_EQ(mask_run_details(e2e::mask_times(r.out)), mask_run_details(e2e::mask_times(plain.out)));
  }
}

// The reset after a word fails: the run ends with the error line, and the
// coloured word written before the failure is not lost.
TEST_F(ColourE2e, AFailingResetKeepsWhatWasWrittenBeforeIt) {
  const auto r = e2e::run({.program = e2e::dashboard_program(),
                           .args = {"--test-threads", "1"},
                           .env = term("e2e-badreset"),
                           .stdout_pty = true});
  EXPECT_EQ(r.status, 101);
  // The output stops right after "ok", with neither reset nor line break: the colour and the word
  // were written, then expanding sgr0 failed. No time has been printed by then, so nothing needs
  // masking.
  EXPECT_EQ(r.out, "\nrunning 2 tests\ntest " + kNoteEdit + " ... " + kGreen + "ok");
  EXPECT_EQ(r.err, "error: io error when listing tests: InvalidData: terminal capability \"sgr0\" takes a text "
                   "parameter\n");
}

// Red (1) is below two colours; green (2) and yellow (3) are not.
TEST_F(ColourE2e, TwoColoursKeepOnlyRed) {
  const auto r = run_outcomes(term("e2e-two"));
  EXPECT_EQ(mask_run_details(e2e::mask_times(r.out)),
            outcomes_output(coloured(kRed, "FAILED"), "ignored, slow" + kReset, "ignored" + kReset, "ok" + kReset));
}

// This entry does have setaf, yet it goes unused: a colour counts as usable only when setab is
// there as well. The reset does not depend on either, so it still follows each word.
TEST_F(ColourE2e, NoSetabWritesNoColourAtAll) {
  const auto r = run_outcomes(term("e2e-nosetab"));
  EXPECT_EQ(mask_run_details(e2e::mask_times(r.out)),
            outcomes_output("FAILED" + kReset, "ignored, slow" + kReset, "ignored" + kReset, "ok" + kReset));
}

TEST_F(ColourE2e, TerseCharactersAndFailureLine) {
  auto env = term("e2e-eight");
  // Each letter stands for one scenario, here one that passes, one that fails and one that is
  // ignored, which makes the three of "running 3 tests".
  env["REPORT_TABLE"] = "pfi";
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_report_table_main"),
                           .args = {"-q", "--test-threads", "1"},
                           .env = env,
                           .stdout_pty = true});
  // In the terse form a failure breaks the row of characters: the running count " 1/3" closes the
  // row, uncoloured, and the failed scenario gets a line of its own. The row then starts again
  // with the ignored one.
  EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 3 tests\n" + coloured(kGreen, ".") + " 1/3\ncase_001 --- " +
                                        coloured(kRed, "FAILED") + "\n" + coloured(kYellow, "i") +
                                        "\nfailures:\n\nfailures:\n    case_001\n\ntest result: " +
                                        coloured(kRed, "FAILED") +
                                        ". 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; "
                                        "finished in {time}\n\n");
}

// Execution times take the colour of the level they reach.
TEST_F(ColourE2e, TimesColouredByThreshold) {
  struct Case {
    std::string thresholds;
    // The leading space lies inside the coloured part, so the colour sequence comes before the
    // space and not before the "<".
    std::string time;
  };
  // The first number is the level for yellow, the second the level for red. Any duration reaches
  // 0, so "0,0" reaches both and red wins; "0,3600000" reaches only the first; with both at
  // 3600000 neither is reached and the time stays plain. The cases therefore do not depend on how
  // fast the machine is.
  const std::vector<Case> cases{
      {"0,0", coloured(kRed, " <{time}>")},
      {"0,3600000", coloured(kYellow, " <{time}>")},
      {"3600000,3600000", " <{time}>"},
  };
  for (const Case& c : cases) {
    auto env = term("e2e-eight");
    env["REPORT_TABLE"] = "p";
    env["SCENARIO_TIME_INTEGRATION"] = c.thresholds;
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_report_table_main"),
                             .args = {"--report-time", "-Z", "unstable-options"},
                             .env = env,
                             .stdout_pty = true});
    EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 1 test\ntest case_000 ... " + coloured(kGreen, "ok") + c.time +
                                          "\n\ntest result: " + coloured(kGreen, "ok") +
                                          ". 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                                          "finished in {time}\n\n")
        << c.thresholds;
  }
}

// Listings and the machine-readable forms never colour.
TEST_F(ColourE2e, ListingAndMachineFormsStayPlain) {
  // Every run asks for colour, on a terminal with a full description, so plain output can only
  // come from the chosen form.
  const std::vector<std::vector<std::string>> runs{
      {"--list", "--color", "always"},
      {"--list", "-q", "--color", "always"},
      {"--color", "always", "--format", "json", "-Z", "unstable-options"},
      {"--color", "always", "--format", "junit", "-Z", "unstable-options"},
  };
  for (const auto& args : runs) {
    const auto r =
        e2e::run({.program = e2e::dashboard_program(), .args = args, .env = term("e2e-eight"), .stdout_pty = true});
    EXPECT_EQ(r.status, 0) << args[0];
    // An empty output would pass the search for escape bytes below, so it is ruled out first.
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << testing::PrintToString(r.out);
  }
}

// Where a FIFO stands in for the description that TERM names, since the
// terminal library opens a description file as it finds it.
struct BlockingDescriptionCase {
  // Shown in the trace of a failure, next to the label of the mode.
  const char* label;
  // Sets up the FIFO under `base` and returns the variables that lead to it.
  std::map<std::string, std::string> (*lay_out)(const std::string& base);
};

// Creates the missing parent folders first, as mkfifo does not. The path must not exist yet, or
// mkfifo fails with EEXIST. The assertion returns from this function only, so after a failure the
// caller still carries on with its layout.
void make_fifo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Opening a FIFO for reading waits until someone opens it for writing, and nobody does here, so a
// runner that opened one of these would hang. The lambdas capture nothing, which lets them convert
// to the plain function pointer in the struct.
const BlockingDescriptionCase kBlockingDescriptions[] = {
    {"terminfo_is_a_fifo",
     [](const std::string& base) -> std::map<std::string, std::string> {
       // Here TERMINFO itself leads to the FIFO, where a folder would be usual.
       make_fifo(base + "/fifo");
       return {{"TERMINFO", base + "/fifo"}};
     }},
    {"entry_in_terminfo",
     [](const std::string& base) -> std::map<std::string, std::string> {
       // A terminfo folder files its entries under their first letter, hence "e/e2e-eight".
       make_fifo(base + "/db/e/e2e-eight");
       return {{"TERMINFO", base + "/db"}};
     }},
    {"entry_in_terminfo_dirs",
     [](const std::string& base) -> std::map<std::string, std::string> {
       make_fifo(base + "/db/e/e2e-eight");
       // The first folder in the list does not exist, so the search has to move on to the second
       // to meet the FIFO.
       return {{"TERMINFO_DIRS", base + "/none:" + base + "/db"}};
     }},
    {"entry_in_home",
     [](const std::string& base) -> std::map<std::string, std::string> {
       // ".terminfo" in the home folder is the user's own database, reached here through HOME
       // alone.
       make_fifo(base + "/home/.terminfo/e/e2e-eight");
       return {{"HOME", base + "/home"}};
     }},
    {"entry_is_a_link_to_a_fifo",
     [](const std::string& base) -> std::map<std::string, std::string> {
       make_fifo(base + "/fifo");
       // make_fifo has only created the base folder here, so the folder for the link must be made
       // separately.
       std::filesystem::create_directories(base + "/db/e");
       // The entry itself is a link; only by following it does one see that the target is not a
       // regular file.
       std::filesystem::create_symlink(base + "/fifo", base + "/db/e/e2e-eight");
       return {{"TERMINFO", base + "/db"}};
     }},
};

// A FIFO where the description would be never holds up the start: where no
// colour can be shown the description is not read at all, and where it could
// be, a file that is not a regular one is not opened (the report is plain).
TEST(BlockingDescriptions, NeverHoldUpTheStart) {
  // A plain TEST and not one on ColourE2e: no compiled description is wanted here, so it also runs
  // where tic is missing.
  struct Mode {
    const char* label;
    std::vector<std::string> args;
    bool pty;
    // Chooses the check made on the output at the end of the loop.
    const char* form;
  };
  const std::vector<std::string> json = {"--format", "json", "-Z", "unstable-options"};
  const std::vector<std::string> junit = {"--format", "junit", "-Z", "unstable-options"};
  const Mode modes[] = {
      {"never_on_a_terminal", {"--color", "never"}, true, "pretty"},
      {"list_on_a_terminal", {"--list"}, true, "pretty"},
      {"json_on_a_terminal", json, true, "json"},
      {"junit_on_a_terminal", junit, true, "junit"},
      {"auto_on_a_pipe", {}, false, "pretty"},
      {"always_on_a_pipe", {"--color", "always"}, false, "pretty"},
      {"auto_on_a_terminal", {}, true, "pretty"},
  };
  // Five layouts times seven modes make 35 separate runs.
  for (const BlockingDescriptionCase& c : kBlockingDescriptions) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(testing::Message() << c.label << " " << mode.label);
      // Each run needs a folder of its own, since laying out the same FIFO twice in one place
      // would fail.
      const std::string base = e2e::temp_dir();
      std::map<std::string, std::string> env = c.lay_out(base);
      env["TERM"] = "e2e-eight";
      env["SCENARIO_BOOTSTRAP"] = "1";
      std::vector<std::string> args{"--test-threads", "1"};
      args.insert(args.end(), mode.args.begin(), mode.args.end());
      e2e::RunSpec launch{.program = e2e::dashboard_program(), .args = args, .env = env, .stdout_pty = mode.pty};
      launch.timeout_seconds = 20;  // a hang is killed, and fails below
      const auto r = e2e::run(launch);
      // Not zero if the run was ended by a signal, as one that hangs past the time limit is.
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // With a real description behind TERM, the modes "always_on_a_pipe" and "auto_on_a_terminal"
      // would show colour; here they have to do without.
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << testing::PrintToString(r.out);
      const std::string form = mode.form;
      if (form == "pretty") {
        // A listing ends with its own count and has no result line, so it is recognised by its
        // arguments.
        EXPECT_NE(r.out.find(mode.args == std::vector<std::string>{"--list"} ? "2 tests, 0 benchmarks"
                                                                              : "test result: ok. 2 passed"),
                  std::string::npos)
            << r.out;
      }
      if (form == "json") e2e::expect_json_lines(r.out);
      if (form == "junit") {
        const std::string file = base + "/stdout.xml";
        // The temporary stream is closed at the end of this statement, so the whole document is on
        // disk before the validation opens it.
        std::ofstream(file, std::ios::binary) << r.out;
        e2e::expect_valid_junit_file(file);
      }
    }
  }
}

}  // namespace
