// The JSON event stream, byte for byte, and read back by a real JSON parser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "json_lines.hpp"
#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;

using e2e::find_program;

// run_json puts these at the end of the arguments, after the ones a test passes itself.
const std::vector<std::string> kJson = {"--format", "json", "-Z", "unstable-options"};

// Replaces what differs from run to run, so that whole outputs can be compared: `"exec_time":
// 0.012` and `"exec_time": 3` both become `"exec_time": {seconds}`. The placeholder has no quotes,
// so masked text is no longer valid JSON and must not go to the parser.
std::string mask(std::string text) {
  text = std::regex_replace(text, std::regex("\"exec_time\": [0-9]+(\\.[0-9]+)?"), "\"exec_time\": {seconds}");
  // The pattern needs the quote before and the word after the number, so other numbers in
  // parentheses, such as "status code (1)", stay to be compared.
  return std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' ({tid}) panicked");
}

// Splits without the newlines, so a missing newline at the very end does not show here. Comparing
// against joined() does show it, since that puts one after every line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string suite_started(int count) {
  return "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + std::to_string(count) + " }";
}
// The name goes in as it stands; a caller whose name needs JSON escapes passes it already escaped,
// as the case awkward_name_escaped does.
std::string started(const std::string& name) {
  return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }";
}
// `rest` holds the fields after the event and brings its own leading comma: `, "stdout":
// "printed\n"` lands right before the closing brace. Left empty, the line ends after the event.
std::string result(const std::string& name, const std::string& event, const std::string& rest = "") {
  return "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"" + event + "\"" + rest + " }";
}
// Holds the masked time, so it matches only output that went through mask(). "measured" is fixed
// at 0; the benchmark test therefore writes its closing line out in full.
std::string suite_end(const std::string& status, int passed, int failed, int ignored, int filtered = 0) {
  return "{ \"type\": \"suite\", \"event\": \"" + status + "\", \"passed\": " + std::to_string(passed) +
         ", \"failed\": " + std::to_string(failed) + ", \"ignored\": " + std::to_string(ignored) +
         ", \"measured\": 0, \"filtered_out\": " + std::to_string(filtered) + ", \"exec_time\": {seconds} }";
}

// The doubled backslash leaves a backslash and an "n" in the string: this is the text as it stands
// inside a JSON string, not a real line break.
const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\\n";
// Escaped twice, once for C++ and once for JSON: `\\\"Idle\\\"` here is `\"Idle\"` in the output,
// which a parser reads as "Idle" in quotes. It is built from kBacktraceNote, which has to be
// defined above it to be initialized first.
const std::string kPairReport =
    "\\nthread '" + kNoteEdit +
    "' ({tid}) panicked at tests/fixtures/fixture_report_pair.cpp:11:3:\\n"
    "assertion `left == right` failed: state should be EditingNote after begin_note_edit\\n"
    "  left: \\\"Idle\\\"\\n right: \\\"EditingNote\\\"\\n" +
    kBacktraceNote;

// Runs a program in the JSON form. Both containers are taken by value, so the additions do not
// reach the caller's own; a SCENARIO_BOOTSTRAP given by the caller is overwritten.
e2e::RunResult run_json(const std::string& program, std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
  args.insert(args.end(), kJson.begin(), kJson.end());
  env["SCENARIO_BOOTSTRAP"] = "1";
  auto r = e2e::run({.program = program, .args = args, .env = env});
  // Checks the raw output, before any test masks it, so each test that goes through here also has
  // its lines read as JSON.
  e2e::expect_json_lines(r.out);
  return r;
}

// With two workers either scenario may finish first, so both orders of the two results are
// accepted. The starts, the first line and the last are still expected in one fixed order.
TEST(JsonE2e, FailingRunWritesSixLines) {
  const auto r = run_json(e2e::fixture_program("fixture_report_pair"), {"--test-threads", "2"});
  const std::string ok = result(kSummary, "ok");
  const std::string failed = result(kNoteEdit, "failed", ", \"stdout\": \"" + kPairReport + "\"");
  const std::string head = joined({suite_started(2), started(kNoteEdit), started(kSummary)});
  const std::string tail = joined({suite_end("failed", 1, 1, 0)});
  const std::string out = mask(r.out);
  EXPECT_TRUE(out == head + joined({ok, failed}) + tail || out == head + joined({failed, ok}) + tail) << out;
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
}

// One worker leaves a single possible order, so the whole output is compared at once, each result
// directly after its start.
TEST(JsonE2e, SequentialRunPairsEachStartWithItsResult) {
  const auto r = run_json(e2e::fixture_program("fixture_report_pair"), {"--test-threads", "1"});
  EXPECT_EQ(mask(r.out),
            joined({suite_started(2), started(kNoteEdit),
                    result(kNoteEdit, "failed", ", \"stdout\": \"" + kPairReport + "\""), started(kSummary),
                    result(kSummary, "ok"), suite_end("failed", 1, 1, 0)}));
  EXPECT_EQ(r.status, 101);
}

TEST(JsonE2e, DashboardPassingRun) {
  const auto r = run_json(e2e::dashboard_program(), {"--test-threads", "1"});
  EXPECT_EQ(mask(r.out), joined({suite_started(2), started(kNoteEdit), result(kNoteEdit, "ok"), started(kSummary),
                                 result(kSummary, "ok"), suite_end("ok", 2, 0, 0)}));
  EXPECT_EQ(r.status, 0);
}

TEST(JsonE2e, ShuffleSeedShowsInTheFirstLine) {
  const auto r = run_json(e2e::dashboard_program(), {"--test-threads", "1", "--shuffle-seed", "7"});
  auto lines = lines_of(mask(r.out));
  // One opening line, two pairs of start and result, one closing line. It has to be an ASSERT,
  // because the fixed indexes below would read past the end of a shorter output.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines.front(), "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, \"shuffle_seed\": 7 }");
  EXPECT_EQ(lines.back(), suite_end("ok", 2, 0, 0));
  // Each start is still directly followed by its own result.
  for (std::size_t i = 1; i < 5; i += 2) {
    // The seed decides which scenario comes first, and the test does not fix that: it reads the
    // start at index 1 or 3 and derives the result expected at 2 or 4.
    const bool note_first = lines[i] == started(kNoteEdit);
    EXPECT_EQ(lines[i + 1], note_first ? result(kNoteEdit, "ok") : result(kSummary, "ok"));
  }
  // Without this, the same scenario run twice would satisfy the loop.
  EXPECT_NE(lines[1], lines[3]);
}

struct JsonCase {
  std::string label;
  // Passed in REPORT_TABLE. The scenarios it yields are numbered in order from case_000: "1o1f1i"
  // gives case_000, case_001 and case_002.
  std::string shape;  // of the table fixture
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Lines in masked form and without their newlines, which joined() adds.
  std::vector<std::string> expected;
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JsonCase. Failures then show the label instead of a dump of the object's bytes.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.label; }

// The strings at the top are pieces for the `rest` of result(), and the order in which a case
// joins them is part of what it checks: `time + printed` demands exec_time before stdout.
std::vector<JsonCase> table_cases() {
  const std::string printed = ", \"stdout\": \"printed\\n\"";
  const std::string time = ", \"exec_time\": {seconds}";
  const std::string c0 = "case_000";
  const std::string c1 = "case_001";
  const std::string c2 = "case_002";
  // The status follows the failures alone: runs with only ignored scenarios, or with a filter that
  // matches none (test_count 0, filtered_out 1), still end "ok" with 0. In ensure_time_reason the
  // scenario "p", which passes elsewhere, turns into a failure through its time limit, and the run
  // ends with 101.
  return {
      {"passing_output_hidden", "o", {}, {}, {suite_started(1), started(c0), result(c0, "ok"), suite_end("ok", 1, 0, 0)},
       0},
      {"show_output_only_where_printed",
       "1o1p",
       {"--show-output"},
       {},
       {suite_started(2), started(c0), result(c0, "ok", printed), started(c1), result(c1, "ok"), suite_end("ok", 2, 0, 0)},
       0},
      {"report_time_before_stdout_never_for_ignored",
       "1o1f1i",
       {"--show-output", "--report-time"},
       {},
       {suite_started(3), started(c0), result(c0, "ok", time + printed), started(c1), result(c1, "failed", time),
        started(c2), result(c2, "ignored", ", \"message\": \"slow\""), suite_end("failed", 1, 1, 1)},
       101},
      {"ensure_time_reason",
       "p",
       {"--ensure-time"},
       {{"SCENARIO_TIME_INTEGRATION", "0,0"}},
       {suite_started(1), started(c0), result(c0, "failed", time + ", \"reason\": \"time limit exceeded\""),
        suite_end("failed", 0, 1, 0)},
       101},
      {"ignored_reason_as_message",
       "iI",
       {},
       {},
       {suite_started(2), started(c0), result(c0, "ignored", ", \"message\": \"slow\""), started(c1),
        result(c1, "ignored"), suite_end("ok", 0, 0, 2)},
       0},
      {"failure_messages_escaped",
       "sw",
       {},
       {},
       {suite_started(2), started(c0),
        result(c0, "failed",
               ", \"message\": \"test did not panic as expected at tests/fixtures/fixture_report_table_main.cpp:1:1\""),
        started(c1),
        result(c1, "failed",
               ", \"message\": \"panic did not contain expected string\\n      panic message: \\\"the test returned a "
               "termination value with a non-zero status code (1) which indicates a failure\\\"\\n expected "
               "substring: \\\"needle\\\"\""),
        suite_end("failed", 0, 2, 0)},
       101},
      {"awkward_name_escaped",
       "q",
       {},
       {},
       {suite_started(1), started("case_\\\"quoted\\\" back\\\\slash <&> tab\\t caf\xc3\xa9"),
        result("case_\\\"quoted\\\" back\\\\slash <&> tab\\t caf\xc3\xa9", "ok"), suite_end("ok", 1, 0, 0)},
       0},
      {"empty_selection", "p", {"no_such_scenario"}, {}, {suite_started(0), suite_end("ok", 0, 0, 0, 1)}, 0},
  };
}

class JsonRun : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonRun, WritesExactLines) {
  const JsonCase& c = GetParam();
  // A copy, since the parameter is const and the table's shape has to be added to it.
  auto env = c.env;
  env["REPORT_TABLE"] = c.shape;
  // One worker, because the expected lines are compared in their exact order.
  std::vector<std::string> args{"--test-threads", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = run_json(e2e::fixture_program("fixture_report_table_main"), args, env);
  EXPECT_EQ(mask(r.out), joined(c.expected));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

// The label becomes the last part of the test's name, so it has to be unique in the table and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JsonRun, testing::ValuesIn(table_cases()),
                         [](const auto& info) { return info.param.label; });

// Quote, backslash, tab and controls escaped; é kept as its bytes; invalid
// UTF-8 repaired to U+FFFD, one per broken sequence; "/" "<" ">" untouched.
TEST(JsonE2e, AwkwardOutputEscapedAndRepaired) {
  // The expected text in its JSON form, shared by the failing and the passing scenario. The bytes
  // EF BF BD are U+FFFD in UTF-8.
  const std::string awkward =
      "q\\\" b\\\\ t\\t e\\u001b[1m bell\\u0007 del\\u007f caf\xc3\xa9 bad\xef\xbf\xbd|\xef\xbf\xbd(|\xef\xbf\xbd"
      " end ]]> <?pi?>\\nline two\\n";
  // The passing scenario's output appears only with --show-output; compare the case
  // passing_output_hidden.
  const auto r = run_json(e2e::fixture_program("fixture_report_outputs"), {"--test-threads", "1", "--show-output"});
  EXPECT_EQ(mask(r.out),
            joined({suite_started(2), started("awkward_output_fails"),
                    result("awkward_output_fails", "failed",
                           ", \"stdout\": \"" + awkward +
                               "\\nthread 'awkward_output_fails' ({tid}) panicked at "
                               "tests/fixtures/fixture_report_outputs.cpp:21:3:\\nfailed after awkward output\\n" +
                               kBacktraceNote + "\""),
                    started("awkward_output_passes"),
                    result("awkward_output_passes", "ok", ", \"stdout\": \"" + awkward + "\""),
                    suite_end("failed", 1, 1, 0)}));
}

TEST(JsonE2e, BenchmarkLineHasMedianAndDeviation) {
  const auto r = run_json(e2e::fixture_program("fixture_report_bench"), {"--bench", "--test-threads", "1"});
  // Median and deviation are measured, so they are masked on top of what mask() covers; only their
  // form as numbers is checked.
  const std::string out = std::regex_replace(
      mask(r.out), std::regex("\"median\": [0-9]+(\\.[0-9]+)?, \"deviation\": [0-9]+(\\.[0-9]+)? }"),
      "\"median\": {m}, \"deviation\": {d} }");
  EXPECT_EQ(out, joined({suite_started(2), started("checks_sum"), result("checks_sum", "ignored"),
                         started("measures_sum"),
                         "{ \"type\": \"bench\", \"name\": \"measures_sum\", \"median\": {m}, \"deviation\": {d} }",
                         "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 1, "
                         "\"measured\": 1, \"filtered_out\": 0, \"exec_time\": {seconds} }"}));
  EXPECT_EQ(r.status, 0);
}

TEST(JsonE2e, ListingOfAwkwardNameParses) {
  const auto r = run_json(e2e::fixture_program("fixture_report_table_main"), {"--list"}, {{"REPORT_TABLE", "qI"}});
  // Compared unmasked, as a listing has no times or thread ids. The end columns fit the start
  // column plus the name's length in bytes: 1 + 8 = 9 for case_001, and 1 + 39 = 40 for the
  // awkward name, whose é counts as two.
  EXPECT_EQ(r.out,
            joined({"{ \"type\": \"suite\", \"event\": \"discovery\" }",
                    "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"case_\\\"quoted\\\" back\\\\slash "
                    "<&> tab\\t caf\xc3\xa9\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
                    "\"tests/fixtures/fixture_report_table_main.cpp\", \"start_line\": 1, \"start_col\": 1, "
                    "\"end_line\": 1, \"end_col\": 40 }",
                    "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"case_001\", \"ignore\": true, "
                    "\"ignore_message\": \"\", \"source_path\": \"tests/fixtures/fixture_report_table_main.cpp\", "
                    "\"start_line\": 1, \"start_col\": 1, \"end_line\": 1, \"end_col\": 9 }",
                    "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, \"total\": 2, "
                    "\"ignored\": 1 }"}));
}

// An output far larger than the pieces it is escaped in still makes one
// whole line, escaped as a short one would be.
TEST(JsonE2e, LargeOutputIsOneWholeEscapedLine) {
  std::string block;
  while (block.size() < 64 * 1024) block += "line of captured output with \"quotes\", <tags> & a tab\there. ";
  // Cut to exactly 65536 bytes, usually in the middle of a sentence, so that whole blocks add up
  // to full MiB. It has to match the fixture's output byte for byte.
  block.resize(64 * 1024);
  std::string escaped_block;
  // Quote and tab are the only characters in the block that JSON needs escaped; "<", ">" and "&"
  // stay as they are.
  for (const char c : block) escaped_block += c == '"' ? std::string("\\\"") : c == '\t' ? std::string("\\t") : std::string(1, c);
  const auto r = run_json(e2e::fixture_program("fixture_output_sizes"), {"--exact", "large_output_fails"},
                          {{"OUTPUT_MIB", "3"}});
  EXPECT_EQ(r.status, 101);
  const std::vector<std::string> lines = lines_of(r.out);
  // Suite start, test start, result, suite end. A newline left unescaped in the output would add
  // lines, and the check also guards lines[2] below.
  ASSERT_EQ(lines.size(), 4u);
  std::string expected = "{ \"type\": \"test\", \"name\": \"large_output_fails\", \"event\": \"failed\", \"stdout\": \"";
  // 16 blocks of 64 KiB make 1 MiB, so 48 of them make the 3 MiB asked for in OUTPUT_MIB; the two
  // numbers must change together.
  for (int i = 0; i < 3 * 16; ++i) expected += escaped_block;
  // The block holds no newline, so the first `\n` ends the output's line and the second is the one
  // a report begins with, as in kPairReport. The text stops before the thread id, so no masking is
  // needed.
  expected += "\\n\\nthread 'large_output_fails'";
  EXPECT_EQ(lines[2].substr(0, expected.size()), expected);
  // Checks that the line is complete to its closing brace; a failure prints the last 200
  // characters rather than several MiB.
  EXPECT_TRUE(lines[2].ends_with(kBacktraceNote + "\" }")) << lines[2].substr(lines[2].size() - 200);
}

}  // namespace
