/*
 * Feeds results straight to a JUnit report formatter and compares what it wrote, piece by piece,
 * with the expected XML. The formatter writes the XML declaration when a run begins, then holds
 * the results back until on_run_end, which writes the suite's counters, the test cases in the
 * order their results came, and the closing tags. The counters are taken from the RunState passed
 * in, not from the held results, so a test sets them by hand. The last tests make each write fail
 * in turn and run xmllint on a document full of awkward characters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "junit_schemas.hpp"
#include "machine_report_support.hpp"
#include "text/xml.hpp"

namespace {

using namespace scenario;
using namespace scenario_test;
using namespace std::chrono_literals;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::vector<std::string> kClosing = {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"};

std::string suite_piece(int failures, int tests, int skipped) {
  return "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" + std::to_string(failures) +
         "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" + std::to_string(skipped) + "\" >";
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// GoogleTest builds a new fixture for each test, so sink, formatter and counters start fresh;
// within one test they carry over from one loop case to the next.
class JunitReportTest : public ::testing::Test {
 protected:
  MachineForm junit = make_machine_form(make_junit_report);
  RunState state;

  // Pieces written by on_run_end after the given results.
  std::vector<std::string> body_pieces() {
    // Remembers how many writes came before, so that the declaration and the documents of earlier
    // loop cases stay out of the returned pieces.
    const std::size_t before = junit.out->writes.size();
    const IoResult<bool> end = junit.form->on_run_end(state);
    EXPECT_TRUE(end.ok());
    return {junit.out->writes.begin() + static_cast<std::ptrdiff_t>(before), junit.out->writes.end()};
  }

  void add(const TestDescriptor& desc, const TestOutcome& outcome, std::string_view output = {},
           std::optional<Duration> exec_time = {}) {
    // A status holds a value only when there is an error, so false means the call succeeded.
    EXPECT_FALSE(junit.form->on_test_result(desc, outcome, exec_time, output, state));
  }
};

TEST_F(JunitReportTest, RunWithOnePassingAndOneFailingScenarioWritesTheDocument) {
  const TestDescriptor note = note_edit_scenario();
  const TestDescriptor summary = summary_scenario();
  ReportFormatter& form = *junit.form;

  EXPECT_FALSE(form.on_run_begin(2, std::nullopt));
  EXPECT_EQ(junit.out->bytes, kDeclaration);
  EXPECT_EQ(kDeclaration.size(), 38u);
  EXPECT_FALSE(form.on_test_begin(note));
  EXPECT_FALSE(form.on_test_begin(summary));
  EXPECT_FALSE(form.on_test_long_running(note));
  // The second scenario to begin finishes first: the document must follow the order of results,
  // not of starts.
  EXPECT_FALSE(form.on_test_result(summary, OutcomeOk{}, std::nullopt, "", state));
  state.passed = 1;
  EXPECT_FALSE(form.on_test_result(note, OutcomeFailed{}, std::nullopt, kFailureReport, state));
  EXPECT_EQ(junit.out->writes.size(), 1u);
  state.failed = 1;
  state.total = 2;
  state.exec_time = 1s;
  const IoResult<bool> end = form.on_run_end(state);

  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end.value());
  const std::vector<std::string> expected = concat({
      {kDeclaration, "<testsuites>", suite_piece(1, 2, 0)},
      {"<testcase classname=\"integration\" name=\"" + std::string(kSummaryName) + "\" time=\"0\"", "/>"},
      {"<testcase classname=\"integration\" name=\"" + std::string(kNoteEditName) + "\" time=\"0\">",
       "<failure type=\"assert\"/>", "<system-out>", cdata(kFailureReport), "</system-out>", "</testcase>"},
      kClosing,
  });
  EXPECT_EQ(junit.out->writes, expected);
  EXPECT_TRUE(junit.out->each_write_flushed());
  // The captured report has line breaks, yet the only raw newline is the last byte, because the
  // others are written as character references.
  EXPECT_EQ(junit.out->bytes.find('\n'), junit.out->bytes.size() - 1);
  // The expected text comes from the cdata helper, so this pins the helper: at a line break the
  // section closes, the character reference follows and a new section opens.
  EXPECT_NE(cdata(kFailureReport).find("]]>&#xA;<![CDATA[thread 'note_edit"), std::string::npos);
}

TEST_F(JunitReportTest, EmptyRunWritesAnEmptySuite) {
  EXPECT_FALSE(junit.form->on_run_begin(0, std::nullopt));
  const std::vector<std::string> body = body_pieces();
  EXPECT_EQ(body, concat({{"<testsuites>", suite_piece(0, 0, 0)}, kClosing}));
}

TEST_F(JunitReportTest, TestCasePiecesFollowTheOutcome) {
  const TestDescriptor desc = summary_scenario();
  const std::string open = "<testcase classname=\"integration\" name=\"" + std::string(kSummaryName) + "\" time=\"";
  BenchSummary bench;
  bench.sum = 1234.5;

  struct Case {
    const char* what;
    TestOutcome outcome;
    std::string output;
    bool show_output;
    std::optional<Duration> exec_time;
    std::vector<std::string> pieces;
  };
  // For an ok case the opening piece lacks its closing bracket: the next piece is either the short
  // end or the bracket with system-out. A failed case closes the tag at once, since a failure
  // element follows. Times are in seconds, so 4'200'000ns reads 0.0042, while a benchmark puts its
  // sum, 1234.5, there unchanged. A line break at the end of the output leaves an empty CDATA
  // section behind it.
  const Case cases[] = {
      {"ok hides output", OutcomeOk{}, "said\n", false, {}, {open + "0\"", "/>"}},
      {"ok shows output", OutcomeOk{}, "said\n", true, 4'200'000ns,
       {open + "0.0042\"", "><system-out>", "<![CDATA[said]]>&#xA;<![CDATA[]]>", "</system-out>", "</testcase>"}},
      {"ok with nothing to show", OutcomeOk{}, "", true, 3s, {open + "3\"", "/>"}},
      {"failed without output", OutcomeFailed{}, "", false, {}, {open + "0\">", "<failure type=\"assert\"/>", "</testcase>"}},
      {"failure message", OutcomeFailedWithMessage{"panicked after reporting success"}, "x", false, {},
       {open + "0\">", "<failure message=\"panicked after reporting success\" type=\"assert\"/>", "<system-out>",
        "<![CDATA[x]]>", "</system-out>", "</testcase>"}},
      {"time limit drops output", OutcomeTimeLimitExceeded{}, "slow", true, 1'500'000'000ns,
       {open + "1.5\">", "<failure type=\"timeout\"/>", "</testcase>"}},
      {"benchmark", OutcomeBench{bench}, "", false, {},
       {"<testcase classname=\"benchmark::integration\" name=\"" + std::string(kSummaryName) +
        "\" time=\"1234.5\" />"}},
      {"ignored", OutcomeIgnored{}, "", false, {}, {}},
  };
  for (const Case& c : cases) {
    state.show_output = c.show_output;
    add(desc, c.outcome, c.output, c.exec_time);
    const std::vector<std::string> body = body_pieces();
    // The counters stay 0 even for the failed cases, since state is never given any; the ignored
    // case adds no pieces at all.
    EXPECT_EQ(body, concat({{"<testsuites>", suite_piece(0, 0, 0)}, c.pieces, kClosing})) << c.what;
  }
}

TEST_F(JunitReportTest, ClassAndTestNamesComeFromTheKind) {
  struct Case {
    TestKind kind;
    std::string_view name;
    std::string expected;
  };
  // A unit name splits at its last separator, found reading from the left: a:::b gives a and :b,
  // not a: and b. Without a separator the class is root, or doctest for a doctest. Doctest names
  // lose the spaces around both parts, integration names are kept whole, and quotes, angle
  // brackets, ampersands and line breaks are escaped in attributes.
  const Case cases[] = {
      {TestKind::Unit, "store::edit::begins_idle", "classname=\"store::edit\" name=\"begins_idle\""},
      {TestKind::Unit, "top_level", "classname=\"root\" name=\"top_level\""},
      {TestKind::Unit, "a:::b", "classname=\"a\" name=\":b\""},
      {TestKind::Doctest, "src/edit.cpp -  begin_note_edit (line 12) ",
       "classname=\"src/edit.cpp\" name=\"begin_note_edit (line 12)\""},
      {TestKind::Doctest, " lonely ", "classname=\"doctest\" name=\"lonely\""},
      {TestKind::Integration, "a::b", "classname=\"integration\" name=\"a::b\""},
      {TestKind::Unknown, "odd \"<&>\"\nname", "classname=\"unknown\" name=\"odd &quot;&lt;&amp;&gt;&quot;&#xA;name\""},
  };
  for (const Case& c : cases) {
    TestDescriptor desc;
    desc.name = c.name;
    desc.test_type = c.kind;
    add(desc, OutcomeOk{});
    const std::vector<std::string> body = body_pieces();
    // Pieces 0 and 1 are the testsuites and testsuite tags, so the first test case is piece 2;
    // stopping here keeps the index in range.
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[2], "<testcase " + c.expected + " time=\"0\"") << c.name;
  }
}

TEST_F(JunitReportTest, SkippedCountsIgnoredScenariosOnly) {
  add(note_edit_scenario(), OutcomeIgnored{});
  add(summary_scenario(), OutcomeIgnored{});
  state.total = 2;
  state.ignored = 2;
  // Filtered scenarios must show in neither number: with 5 of them the suite still says 2 tests
  // and 2 skipped.
  state.filtered_out = 5;
  EXPECT_EQ(body_pieces(), concat({{"<testsuites>", suite_piece(0, 2, 2)}, kClosing}));
}

TEST_F(JunitReportTest, ResultsAreOwnCopiesAndConsumedByRunEnd) {
  {
    std::string output = "first";
    state.show_output = true;
    add(summary_scenario(), OutcomeOk{}, output);
    // The formatter got a view of this string. Changing it, and then letting it go out of scope
    // before the run ends, shows up if the text was not copied.
    output.assign("overwritten");
  }
  const std::vector<std::string> first = body_pieces();
  ASSERT_GT(first.size(), 4u);
  EXPECT_EQ(first[4], "<![CDATA[first]]>");
  // A second run end with nothing added gives an empty suite, so no result is reported twice.
  EXPECT_EQ(body_pieces(), concat({{"<testsuites>", suite_piece(0, 0, 0)}, kClosing}));
}

TEST_F(JunitReportTest, ListingIsNotSupported) {
  const IoStatus statuses[] = {junit.form->on_discovery_begin(), junit.form->on_test_listed(summary_scenario(), "test"),
                               junit.form->on_discovery_end(ListingState{})};
  for (const IoStatus& status : statuses) {
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, IoError::Kind::NotFound);
    EXPECT_EQ(status->message, "not yet implemented!");
  }
  EXPECT_TRUE(junit.out->writes.empty());
}

TEST_F(JunitReportTest, TimingReportElement) {
  EXPECT_FALSE(junit.form->on_merged_times(2.5, 0));
  EXPECT_EQ(junit.out->bytes, "<report total_time=\"2.5\" compilation_time=\"0\"></report>\n");
}

// Reports a run of two failures, so that the document has many pieces.
IoResult<bool> run_two_failures(ReportFormatter& form, RunState& state) {
  if (auto e = form.on_run_begin(2, std::nullopt)) return *e;
  if (auto e = form.on_test_result(note_edit_scenario(), OutcomeFailed{}, std::nullopt, "out\n", state)) return *e;
  if (auto e = form.on_test_result(summary_scenario(), OutcomeFailed{}, std::nullopt, "out\n", state)) return *e;
  state.failed = 2;
  state.total = 2;
  return form.on_run_end(state);
}

TEST(JunitReportWrites, FirstFailedWriteEndsTheDocument) {
  std::size_t pieces = 0;
  {
    MachineForm junit = make_machine_form(make_junit_report);
    RunState state;
    ASSERT_TRUE(run_two_failures(*junit.form, state).ok());
    pieces = junit.out->writes.size();
  }
  for (std::size_t failing = 1; failing <= pieces; ++failing) {
    MachineForm junit = make_machine_form(make_junit_report);
    junit.out->fail_at_write = failing;
    RunState state;
    const IoResult<bool> result = run_two_failures(*junit.form, state);
    ASSERT_FALSE(result.ok()) << failing;
    EXPECT_EQ(result.error().os_code, EPIPE);
    // The sink records only writes that succeeded but counts attempts as well: failing at 3 leaves
    // 2 writes and 3 calls, and a fourth call would mean the error was ignored.
    EXPECT_EQ(junit.out->writes.size(), failing - 1);
    EXPECT_EQ(junit.out->write_calls, failing) << "a write was tried after the failed one";
  }
}

struct SchemaVerdict {
  int status;
  std::string messages;
};

// xmllint's verdict on a document checked against one of the JUnit schemas.
SchemaVerdict schema_check(const std::string& document, const std::string& schema) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = "junit_" + std::to_string(::getpid());
  const auto path = dir / (stem + ".xml");
  const auto log = dir / (stem + ".log");
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before xmllint reads it.
  std::ofstream(path, std::ios::binary) << document;
  const std::string command =
      "xmllint --noout --schema '" + schema + "' '" + path.string() + "' >'" + log.string() + "' 2>&1";
  SchemaVerdict verdict{std::system(command.c_str()), {}};
  std::ifstream in(log);
  verdict.messages.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(path);
  std::filesystem::remove(log);
  return verdict;
}

// Against the project's schema, and CI's where they are present.
TEST(JunitReportSchema, DocumentsValidateAgainstTheSchemas) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  MachineForm junit = make_machine_form(make_junit_report);
  RunState state;
  state.show_output = true;
  TestDescriptor unit;
  unit.name = "edit::\"quoted\" & <odd>";
  unit.test_type = TestKind::Unit;
  BenchSummary bench;
  bench.sum = 5e-7;

  ASSERT_FALSE(junit.form->on_run_begin(6, std::nullopt));
  junit.form->on_test_result(summary_scenario(), OutcomeOk{}, 1ms, "printed\n<?php ?>\n", state);
  // The length 15 is given because the literal holds a zero byte, where the text would otherwise
  // end. The tail mixes a CDATA end mark, an escape character, a byte that is not valid UTF-8 and
  // a carriage return.
  junit.form->on_test_result(note_edit_scenario(), OutcomeFailed{}, 2ms,
                             std::string(kFailureReport) + std::string("]]> \x1B[0m \xFF\0 \r\n\n", 15), state);
  junit.form->on_test_result(unit, OutcomeFailedWithMessage{"line one\nline \"two\" & <three>\t'"}, 3ms, "", state);
  junit.form->on_test_result(unit, OutcomeTimeLimitExceeded{}, 4s, "late", state);
  junit.form->on_test_result(unit, OutcomeBench{bench}, std::nullopt, "", state);
  junit.form->on_test_result(unit, OutcomeIgnored{}, std::nullopt, "", state);
  // These match the six results above: the failed count takes in the plain failure, the one with a
  // message and the time limit.
  state.total = 6;
  state.failed = 3;
  state.ignored = 1;
  ASSERT_TRUE(junit.form->on_run_end(state).ok());

  const std::string& document = junit.out->bytes;
  EXPECT_EQ(document.find('\n'), document.size() - 1);
  for (const junit_schemas::Schema& schema : junit_schemas::available()) {
    const SchemaVerdict verdict = schema_check(document, schema.path);
    EXPECT_EQ(verdict.status, 0) << schema.name << "\n" << verdict.messages << document;
  }
}

}  // namespace
