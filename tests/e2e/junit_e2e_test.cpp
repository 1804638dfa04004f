// The JUnit document, byte for byte; every document must stay on one line
// and validate against the JUnit schemas.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "junit_validation.hpp"
#include "process.hpp"

namespace {

using e2e::kNoteEdit;
using e2e::kSummary;

using e2e::find_program;

// U+FFFD as UTF-8 bytes, so that it can be compared with the raw text of a document or of
// xmllint's output.
const std::string kReplacement = "\xef\xbf\xbd";

// The static keeps the first lookup for the whole process; an empty result makes the checks that
// need a reader step aside.
const std::optional<std::string>& xmllint() {
  static const std::optional<std::string> program = find_program("xmllint");
  return program;
}

// The file name is fixed, so a later call may overwrite the file: hand the path to xmllint before
// saving again.
std::string saved(const std::string& document) {
  const std::string file = e2e::temp_dir() + "/report.xml";
  std::ofstream(file, std::ios::binary) << document;
  return file;
}

// The assertion leaves this function, not the calling test, which goes on to compare the empty
// text itself.
void expect_valid_document(const std::string& document) {
  ASSERT_FALSE(document.empty());
  // Comparing the first line feed with the last index demands both that the document ends in one
  // and that none comes earlier: for "<a/>\n" both are 4. Without any line feed, find gives npos
  // and the check fails.
  EXPECT_EQ(document.find('\n'), document.size() - 1) << "not one line: " << document;
  // Returning here matters, because expect_valid_junit_file counts a missing xmllint as a failure.
  if (!xmllint()) return;
  SCOPED_TRACE("in: " + document);
  e2e::expect_valid_junit_file(saved(document));
}

// The text a reader gets back for an XPath string expression.
std::string read_back(const std::string& document, const std::string& expression) {
  // Callers must have made sure that xmllint() holds a value, as it is dereferenced unchecked.
  // XPath's string() joins the text of the first matching node, so CDATA sections and character
  // references come back as one plain text.
  const auto r = e2e::run({.program = *xmllint(), .args = {"--xpath", "string(" + expression + ")", saved(document)}});
  std::string text = r.out;
  // Just one line feed goes, so a capture that ends in its own keeps it: "line two\n\n" becomes
  // "line two\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint's own line end
  return text;
}

// Replaces what differs from run to run, so that whole documents can be compared byte for byte.
// The lookahead spares the exact value "0" and nothing more: time="0.000" becomes {t}, while
// time="0" must be matched by the expected text.
std::string mask(std::string text) {
  // Measured times only: an unmeasured "0" stays as it is.
  text = std::regex_replace(text, std::regex("time=\"(?!0\")[0-9]+(\\.[0-9]+)?\""), "time=\"{t}\"");
  return std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' ({tid}) panicked");
}

// Both containers are taken by value, so the additions stay local to this run. The document's form
// is checked here once for all callers, which then compare its content.
e2e::RunResult run_junit(const std::string& program, std::vector<std::string> args,
                         std::map<std::string, std::string> env = {}) {
  // These go behind the caller's arguments, so the caller's last one must not be an option still
  // waiting for its value.
  for (const char* a : {"--format", "junit", "-Z", "unstable-options"}) args.push_back(a);
  env["SCENARIO_BOOTSTRAP"] = "1";
  auto r = e2e::run({.program = program, .args = args, .env = env});
  expect_valid_document(r.out);
  return r;
}

// Ignored scenarios count in both tests and skipped but have no testcase element, so document(0,
// 3, 2, ...) goes with a single case. The space before the testsuite tag's closing bracket belongs
// to the compared bytes.
std::string document(int failures, int tests, int skipped, const std::string& cases) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
         "errors=\"0\" failures=\"" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
         std::to_string(skipped) + "\" >" + cases + "<system-out/><system-err/></testsuite></testsuites>\n";
}

// Leaves the tag open, so that callers can either close it at once or add children. The name is
// inserted as it stands and must therefore need no XML escaping.
std::string opening(const std::string& name, const std::string& time = "0") {
  return "<testcase classname=\"integration\" name=\"" + name + "\" time=\"" + time + "\"";
}
std::string passed(const std::string& name, const std::string& time = "0") { return opening(name, time) + "/>"; }
// The cdata argument is the encoded form, with its section marks and character references, not the
// plain captured text.
std::string passed_with_output(const std::string& name, const std::string& cdata) {
  return opening(name) + "><system-out>" + cdata + "</system-out></testcase>";
}
// An empty cdata drops the system-out element altogether rather than leaving an empty one.
std::string failed(const std::string& name, const std::string& cdata = "") {
  return opening(name) + "><failure type=\"assert\"/>" + (cdata.empty() ? "" : "<system-out>" + cdata + "</system-out>") +
         "</testcase>";
}

const std::string kBacktraceNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace";
// A capture as the document encodes it: text lines stand in CDATA sections and line feeds between
// them as &#xA;, which keeps the document on one line. This capture begins and ends with a line
// feed, hence the empty section at either end.
const std::string kPairReport = "<![CDATA[]]>&#xA;<![CDATA[thread '" + kNoteEdit +
                                "' ({tid}) panicked at tests/fixtures/fixture_report_pair.cpp:11:3:]]>&#xA;"
                                "<![CDATA[assertion `left == right` failed: state should be EditingNote after "
                                "begin_note_edit]]>&#xA;<![CDATA[  left: \"Idle\"]]>&#xA;"
                                "<![CDATA[ right: \"EditingNote\"]]>&#xA;<![CDATA[" +
                                kBacktraceNote + "]]>&#xA;<![CDATA[]]>";

TEST(JunitE2e, DashboardBothPass) {
  const auto r = run_junit(e2e::dashboard_program(), {"--test-threads", "1"});
  // Compared without mask, so this also pins down that an unmeasured time is written as "0".
  EXPECT_EQ(r.out, document(0, 2, 0, passed(kNoteEdit) + passed(kSummary)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(JunitE2e, OneFailureInCompletionOrder) {
  const auto r = run_junit(e2e::fixture_program("fixture_report_pair"), {"--test-threads", "2"});
  const std::string out = mask(r.out);
  const std::string ok = passed(kSummary);
  const std::string bad = failed(kNoteEdit, kPairReport);
  // With two workers either scenario may finish first, so both orders are right; the counters do
  // not depend on it.
  EXPECT_TRUE(out == document(1, 2, 0, ok + bad) || out == document(1, 2, 0, bad + ok)) << out;
  // A failing scenario makes the run end with 101. Standard error stays empty all the same,
  // because the panic report is captured into the document.
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
}

// A single worker removes the freedom of order, so just one document is accepted here.
TEST(JunitE2e, SequentialRunPutsTheFailureFirst) {
  const auto r = run_junit(e2e::fixture_program("fixture_report_pair"), {"--test-threads", "1"});
  EXPECT_EQ(mask(r.out), document(1, 2, 0, failed(kNoteEdit, kPairReport) + passed(kSummary)));
  EXPECT_EQ(r.status, 101);
}

// The label becomes part of the test's name, so it must be unique within the suite and consist of
// letters, digits and underscores.
struct DashboardCase {
  std::string label;
  std::vector<std::string> args;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the object's bytes.
void PrintTo(const DashboardCase& c, std::ostream* os) { *os << c.label; }

class DashboardJunit : public testing::TestWithParam<DashboardCase> {};

TEST_P(DashboardJunit, WritesExactDocument) {
  const auto r = run_junit(e2e::dashboard_program(), GetParam().args);
  EXPECT_EQ(r.out, GetParam().expected);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Two ways to a document without cases: --bench still counts both tests and marks them skipped,
// whereas a filter that matches nothing leaves every counter at 0. Neither is a failure.
INSTANTIATE_TEST_SUITE_P(Cases, DashboardJunit,
                         testing::Values(DashboardCase{"bench_without_test_skips_both", {"--bench"}, document(0, 2, 2, "")},
                                         DashboardCase{"empty_selection", {"no_such_scenario"}, document(0, 0, 0, "")}),
                         [](const auto& info) { return info.param.label; });

TEST(JunitE2e, BenchmarkIsATestcaseOfItsOwnClass) {
  const auto r = run_junit(e2e::fixture_program("fixture_report_bench"), {"--bench", "--test-threads", "1"});
  // Unlike mask, this pattern has no exception for "0", so a measured time written that way
  // matches too. The benchmark's element also closes with a space before the slash, which passed()
  // does not write.
  EXPECT_EQ(std::regex_replace(r.out, std::regex("time=\"[0-9]+(\\.[0-9]+)?\""), "time=\"{sum}\""),
            document(0, 2, 1, "<testcase classname=\"benchmark::integration\" name=\"measures_sum\" time=\"{sum}\" />"));
  EXPECT_EQ(r.status, 0);
}

// The shape reaches the fixture through REPORT_TABLE as letters with optional counts: "1o1p" makes
// case_000, which prints, and case_001, which does not.
struct TableCase {
  std::string label;
  std::string shape;  // of the table fixture
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string expected;  // times masked
  int status;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.label; }

// In the expected documents {t} marks a time that was measured and "0" one that was not. Here
// --report-time and --ensure-time bring times in; the other rows keep the default of opening().
std::vector<TableCase> table_cases() {
  // Encodes "printed\n": the line in its section, the line feed as a reference, then an empty
  // section for the nothing that follows.
  const std::string printed = "<![CDATA[printed]]>&#xA;<![CDATA[]]>";
  return {
      {"passing_output_hidden", "o", {}, {}, document(0, 1, 0, passed("case_000")), 0},
      {"show_output_where_printed",
       "1o1p",
       {"--show-output"},
       {},
       document(0, 2, 0, passed_with_output("case_000", printed) + passed("case_001")),
       0},
      {"failure_without_output", "f", {}, {}, document(1, 1, 0, failed("case_000")), 101},
      {"ignored_only_counted", "1p1i1I", {}, {}, document(0, 3, 2, passed("case_000")), 0},
      {"report_time_fills_times", "1p", {"--report-time"}, {}, document(0, 1, 0, passed("case_000", "{t}")), 0},
      // The output of a scenario failed by time limit is not written.
      {"time_limit_failure",
       "1o1p",
       {"--ensure-time", "--show-output"},
       {{"SCENARIO_TIME_INTEGRATION", "0,0"}},
       document(2, 2, 0,
                opening("case_000", "{t}") + "><failure type=\"timeout\"/></testcase>" + opening("case_001", "{t}") +
                    "><failure type=\"timeout\"/></testcase>"),
       101},
  };
}

class TableJunit : public testing::TestWithParam<TableCase> {};

TEST_P(TableJunit, WritesExactDocument) {
  const TableCase& c = GetParam();
  // The parameter is const, so the shape is added to a copy of its environment.
  auto env = c.env;
  env["REPORT_TABLE"] = c.shape;
  // One worker keeps the testcases in table order, which the expected documents rely on.
  std::vector<std::string> args{"--test-threads", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = run_junit(e2e::fixture_program("fixture_report_table_main"), args, env);
  EXPECT_EQ(mask(r.out), c.expected);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TableJunit, testing::ValuesIn(table_cases()),
                         [](const auto& info) { return info.param.label; });

// "]]>", "<?", line feeds, controls and broken UTF-8 in captured output: the
// controls (ESC, BEL) and each broken sequence become U+FFFD, DEL and tab stay.
TEST(JunitE2e, AwkwardOutputStaysOneWellFormedLine) {
  const std::string r_ = kReplacement;
  const std::string text_before_lf = "q\" b\\ t\t e" + r_ + "[1m bell" + r_ + " del\x7f caf\xc3\xa9 bad" + r_ + "|" +
                                     r_ + "(|" + r_ + " end ]]> <?pi?>";
  // Differs from text_before_lf near the end alone: "]]>" is cut after "]]" and "<?" after "<",
  // with the two halves in neighbouring sections, so that neither sequence appears whole inside a
  // section.
  const std::string cdata_before_lf = "q\" b\\ t\t e" + r_ + "[1m bell" + r_ + " del\x7f caf\xc3\xa9 bad" + r_ + "|" +
                                      r_ + "(|" + r_ + " end ]]]]><![CDATA[> <]]><![CDATA[?pi?>";
  const auto r = run_junit(e2e::fixture_program("fixture_report_outputs"), {"--test-threads", "1", "--show-output"});
  // The blank line before the panic report shows as two references in a row, without an empty
  // section between them; the end of the capture does get one.
  EXPECT_EQ(mask(r.out),
            document(1, 2, 0,
                     failed("awkward_output_fails",
                            "<![CDATA[" + cdata_before_lf + "]]>&#xA;<![CDATA[line two]]>&#xA;&#xA;"
                            "<![CDATA[thread 'awkward_output_fails' ({tid}) panicked at "
                            "tests/fixtures/fixture_report_outputs.cpp:21:3:]]>&#xA;"
                            "<![CDATA[failed after awkward output]]>&#xA;<![CDATA[" +
                                kBacktraceNote + "]]>&#xA;<![CDATA[]]>") +
                         passed_with_output("awkward_output_passes", "<![CDATA[" + cdata_before_lf +
                                                                         "]]>&#xA;<![CDATA[line two]]>&#xA;"
                                                                         "<![CDATA[]]>")));
  // Comes after the byte comparison, which needs no reader and so still counts where xmllint is
  // missing.
  if (!xmllint()) GTEST_SKIP() << "xmllint is not available";
  EXPECT_EQ(read_back(r.out, "//testcase[@name='awkward_output_passes']/system-out"),
            text_before_lf + "\nline two\n");
}

// Names and failure messages with quotes, "<&>", tabs, line feeds and
// controls: a reader gets the text back, controls replaced by U+FFFD.
TEST(JunitE2e, AwkwardAttributesReadBack) {
  if (!xmllint()) GTEST_SKIP() << "xmllint is not available";
  // The XPath positions 1 to 4 below rely on table order, hence the single worker.
  const auto r = run_junit(e2e::fixture_program("fixture_report_table_main"), {"--test-threads", "1"},
                           {{"REPORT_TABLE", "qcsw"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(read_back(r.out, "//testcase[1]/@name"), "case_\"quoted\" back\\slash <&> tab\t caf\xc3\xa9");
  EXPECT_EQ(read_back(r.out, "//testcase[2]/@name"), "case_control" + kReplacement + "[1m" + kReplacement);
  EXPECT_EQ(read_back(r.out, "//testcase[3]/failure/@message"),
            "test did not panic as expected at tests/fixtures/fixture_report_table_main.cpp:1:1");
  // An XML reader turns a raw line feed in an attribute into a space. Getting line feeds back
  // therefore shows that the document holds them as character references.
  EXPECT_EQ(read_back(r.out, "//testcase[4]/failure/@message"),
            "panic did not contain expected string\n      panic message: \"the test returned a termination value "
            "with a non-zero status code (1) which indicates a failure\"\n expected substring: \"needle\"");
}

}  // namespace

namespace {

// The captured output of fixture_output_sizes' large scenarios.
std::string large_output(std::size_t mebibytes) {
  std::string block;
  while (block.size() < 64 * 1024) block += "line of captured output with \"quotes\", <tags> & a tab\there. ";
  // The loop may overshoot by part of a phrase. Cut to exactly 64 KiB, 16 blocks make a mebibyte:
  // 12 of them are 192 blocks, or 12,582,912 bytes, before the final line feed.
  block.resize(64 * 1024);
  std::string text;
  for (std::size_t i = 0; i < mebibytes * 16; ++i) text += block;
  return text + '\n';
}

// Readers refuse one text node over 10,000,000 bytes: a 12 MiB output on
// one line must come in nodes a reader accepts, and still read back whole.
TEST(JunitE2e, LargeOutputComesInTextNodesAReaderAccepts) {
  // Validation inside run_junit passes no --huge, so where xmllint exists an oversized text node
  // already fails there.
  const auto r = run_junit(e2e::fixture_program("fixture_output_sizes"), {"--exact", "large_output_fails"},
                           {{"OUTPUT_MIB", "12"}});
  EXPECT_EQ(r.status, 101);
  if (!xmllint()) GTEST_SKIP() << "xmllint is not available";
  const std::string text = read_back(r.out, "//testcase[@name='large_output_fails']/system-out");
  const std::string printed = large_output(12);
  // Just the front is compared, because the panic report follows in the same capture. The next
  // search starts behind the printed text for the same reason.
  EXPECT_EQ(text.substr(0, printed.size()), printed);
  EXPECT_NE(text.find("fails after a large output", printed.size()), std::string::npos);
}

// Carriage returns read back as carriage returns, and text that looks like
// CDATA markup reads back as it was printed.
TEST(JunitE2e, CarriageReturnsAndSectionMarkupReadBack) {
  // XML readers turn a raw CR LF or a lone CR into a line feed, so carriage returns survive only
  // as &#xD;. The one at the very end meets the line feed that opens the panic report.
  const std::string printed = "crlf\r\nlone\rcr <![CDATA[\nopen <![CDATA[]]> close ]]> pi <?x?>\n\n\xC3\xA9 end\r";
  const auto r = run_junit(e2e::fixture_program("fixture_output_sizes"), {"--exact", "markup_output_fails"});
  EXPECT_EQ(r.status, 101);
  // An opening "<![CDATA[" within a section is plain text and stays whole; "]]>" and "<?" are the
  // sequences that get cut. The searched text stops at the scenario's name, before the thread id
  // that varies.
  EXPECT_NE(r.out.find("<system-out><![CDATA[crlf]]>&#xD;&#xA;<![CDATA[lone]]>&#xD;<![CDATA[cr <![CDATA[]]>&#xA;"
                       "<![CDATA[open <![CDATA[]]]]><![CDATA[> close ]]]]><![CDATA[> pi <]]><![CDATA[?x?>]]>&#xA;&#xA;"
                       "<![CDATA[\xC3\xA9 end]]>&#xD;&#xA;<![CDATA[thread 'markup_output_fails'"),
            std::string::npos)
      << r.out;
  if (!xmllint()) GTEST_SKIP() << "xmllint is not available";
  const std::string text = read_back(r.out, "//testcase[@name='markup_output_fails']/system-out");
  EXPECT_EQ(text.substr(0, printed.size()), printed);
}

}  // namespace
