// The project's JUnit schema refuses every broken document below, and CI's
// schemas, where present, give the verdicts the table records for them: the
// own schema is never looser than either.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "junit_schemas.hpp"

namespace {

// A document as the JUnit form writes it, with every kind of test case.
const std::string kWritten =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>"
    "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"3\" tests=\"7\" skipped=\"1\" >"
    "<testcase classname=\"integration\" name=\"passes\" time=\"0\"/>"
    "<testcase classname=\"integration\" name=\"passes_printing\" time=\"0.001\"><system-out>"
    "<![CDATA[printed]]>&#xA;<![CDATA[]]></system-out></testcase>"
    "<testcase classname=\"integration\" name=\"fails\" time=\"0.002\"><failure type=\"assert\"/>"
    "<system-out><![CDATA[thread 'fails' panicked]]>&#xA;<![CDATA[]]></system-out></testcase>"
    "<testcase classname=\"edit\" name=\"fails_with_message\" time=\"0.003\">"
    "<failure message=\"line one&#10;&quot;two&quot; &amp; &lt;three&gt;\" type=\"assert\"/></testcase>"
    "<testcase classname=\"edit\" name=\"too_slow\" time=\"4\"><failure type=\"timeout\"/></testcase>"
    "<testcase classname=\"benchmark::edit\" name=\"measures\" time=\"1234.5\" />"
    "<system-out/><system-err/></testsuite></testsuites>\n";

// xmllint's exit status for each verdict.
enum class Verdict { valid = 0, malformed = 1, invalid = 3 };

// One text replacement; an empty `to` deletes the found text.
struct Edit {
  std::string from;  // first occurrence in kWritten
  std::string to;
};

// Which of CI's schemas refuse a broken document; the own schema refuses all.
enum class CiRefusal { both, junit_10_only, junit_4_only, neither };

// One way to break kWritten. The edits run in order, each on the result of the one before, and the
// label names the row in failure messages.
struct BrokenDocument {
  std::string label;
  std::vector<Edit> edits;
  Verdict refusal;  // the own schema's, and that of a CI schema that refuses it
  CiRefusal ci;
};

// Must stay byte for byte what kWritten holds for the case named "fails", because it is searched
// for there.
const std::string kFailedCase =
    "<failure type=\"assert\"/><system-out><![CDATA[thread 'fails' panicked]]>&#xA;<![CDATA[]]></system-out>";
// The same two elements in reverse order, so nothing but their order can cause a refusal.
const std::string kSwappedCase =
    "<system-out><![CDATA[thread 'fails' panicked]]>&#xA;<![CDATA[]]></system-out><failure type=\"assert\"/>";

const std::vector<BrokenDocument>& broken_documents() {
  using enum Verdict;
  using enum CiRefusal;
  // Malformed rows are refused by both CI schemas too, because the XML parser stops before a
  // schema matters. Search texts keep enough context to hit the right place: the closing quote in
  // name="fails" keeps it off fails_with_message. The octal escape in "print\001ed" ends after
  // three digits, while a hex escape would swallow the following e and d.
  static const std::vector<BrokenDocument> table{
      {"suite_without_name", {{"<testsuite name=\"test\" ", "<testsuite "}}, invalid, both},
      {"case_without_name", {{" name=\"passes\" ", " "}}, invalid, both},
      {"suite_without_tests", {{" tests=\"7\"", ""}}, invalid, both},
      {"suite_without_failures", {{" failures=\"3\"", ""}}, invalid, junit_10_only},
      {"suite_without_errors", {{" errors=\"0\"", ""}}, invalid, junit_10_only},
      {"case_time_not_a_number", {{"time=\"0.001\"", "time=\"abc\""}}, invalid, neither},
      {"case_time_with_exponent", {{"time=\"0.001\"", "time=\"1e-3\""}}, invalid, neither},
      {"case_time_negative", {{"time=\"0.001\"", "time=\"-0.001\""}}, invalid, neither},
      {"suite_time_not_a_number", {{"skipped=\"1\" >", "skipped=\"1\" time=\"abc\">"}}, invalid, junit_10_only},
      {"count_not_a_number", {{"failures=\"3\"", "failures=\"three\""}}, invalid, neither},
      {"unknown_element_in_case",
       {{"<failure type=\"timeout\"/>", "<failure type=\"timeout\"/><trace/>"}}, invalid, both},
      {"unknown_element_in_suite",
       {{"<system-out/><system-err/>", "<summary/><system-out/><system-err/>"}}, invalid, both},
      {"case_attribute_only_junit_4_knows",
       {{"name=\"too_slow\"", "name=\"too_slow\" status=\"slow\""}}, invalid, junit_10_only},
      {"suite_attribute_only_junit_10_knows",
       {{" package=\"test\"", " package=\"test\" group=\"g\""}}, invalid, junit_4_only},
      {"case_output_before_failure", {{kFailedCase, kSwappedCase}}, invalid, junit_4_only},
      {"suite_errors_before_output",
       {{"<system-out/><system-err/>", "<system-err/><system-out/>"}}, invalid, junit_4_only},
      {"element_inside_output", {{"<![CDATA[printed]]>", "<b>printed</b>"}}, invalid, both},
      {"two_failures_in_a_case",
       {{"<failure type=\"timeout\"/>", "<failure type=\"timeout\"/><failure type=\"assert\"/>"}},
       invalid, neither},
      {"failure_without_type", {{"<failure type=\"timeout\"/>", "<failure/>"}}, invalid, neither},
      {"suite_as_the_root", {{"<testsuites>", ""}, {"</testsuites>", ""}}, invalid, neither},
      {"control_character_in_output", {{"printed", "print\001ed"}}, malformed, both},
      {"control_character_reference", {{"&#xA;<![CDATA[]]></system-out></testcase>", "&#x1;</system-out></testcase>"}},
       malformed, both},
      {"control_character_in_name", {{"name=\"fails\"", "name=\"fa\x1bils\""}}, malformed, both},
      {"broken_utf8_in_output", {{"printed", "print\377ed"}}, malformed, both},
      {"cut_short", {{"</testsuite></testsuites>\n", "</testsuite>"}}, malformed, both},
  };
  return table;
}

// Edits a copy of kWritten, so each row starts from the intact document.
std::string apply(const BrokenDocument& broken) {
  std::string document = kWritten;
  for (const Edit& edit : broken.edits) {
    const std::size_t at = document.find(edit.from);
    // An edit that finds nothing would leave the document unbroken and show up only as a puzzling
    // verdict. It is reported by label instead, and the remaining edits still run.
    if (at == std::string::npos) {
      ADD_FAILURE() << broken.label << ": no \"" << edit.from << "\" to edit";
      continue;
    }
    document.replace(at, edit.from.size(), edit.to);
  }
  return document;
}

// The exit status of xmllint, or -1 when it did not exit normally, and everything it printed.
struct Check {
  int status;
  std::string messages;
};

// Writes the document to a temporary file, runs xmllint on it through the shell and collects
// status and output. Calls in one process reuse the same two file names, so they have to run one
// after another.
Check xmllint(const std::string& document, const std::string& schema) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes that run side by side from sharing files.
  const std::string stem = "junit_schema_" + std::to_string(::getpid());
  const auto path = dir / (stem + ".xml");
  const auto log = dir / (stem + ".log");
  // The temporary stream closes at the end of this statement, so the whole document is on disk
  // before xmllint starts. Binary mode writes the bytes unchanged.
  std::ofstream(path, std::ios::binary) << document;
  // The single quotes keep paths with spaces in one piece, and the error stream goes into the log
  // together with the normal output.
  const std::string command =
      "xmllint --noout --schema '" + schema + "' '" + path.string() + "' >'" + log.string() + "' 2>&1";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so a refusal with code 3 must be
  // unpacked first. The value -1 equals no Verdict, so a killed xmllint fails the comparison.
  Check check{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
  std::ifstream in(log);
  // The log has to be read before it is removed below.
  check.messages.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(path);
  std::filesystem::remove(log);
  return check;
}

// Which schema a test checks against: the own one, or one of CI's by name.
struct SchemaChoice {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string label;
  std::string ci_name;  // empty for the own schema
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter.
void PrintTo(const SchemaChoice& c, std::ostream* os) { *os << c.label; }

// Runs each test once per schema choice. The schema is settled during construction, SetUp decides
// whether the test can run, and `expected` turns a table row into the verdict for this schema.
class SchemaVerdicts : public testing::TestWithParam<SchemaChoice> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without
    // xmllint reports a skip, not a failure.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    // Only CI's schemas may be absent with a skip; the own schema gets no such allowance.
    if (is_ci() && !junit_schemas::present(schema_)) GTEST_SKIP() << junit_schemas::absence_note(schema_);
  }

  bool is_ci() const { return !GetParam().ci_name.empty(); }

  // For suite_without_failures, marked junit_10_only, this gives invalid for the own schema and
  // for junit-10.xsd, but valid for junit-4.xsd.
  Verdict expected(const BrokenDocument& broken) const {
    const std::string& name = GetParam().ci_name;
    // The own schema's empty name also ends up with junit_4_only here, which has no effect because
    // the empty name alone decides the next line.
    const CiRefusal alone = name == "junit-10.xsd" ? CiRefusal::junit_10_only : CiRefusal::junit_4_only;
    // A row marked `neither` equals neither `both` nor `alone`, so CI's schemas are expected to
    // accept it.
    const bool refuses = name.empty() || broken.ci == CiRefusal::both || broken.ci == alone;
    return refuses ? broken.refusal : Verdict::valid;
  }

  // The parameter is already set when the fixture is constructed, so the initializer can call
  // is_ci and GetParam.
  const junit_schemas::Schema schema_ =
      is_ci() ? junit_schemas::Schema{GetParam().ci_name, junit_schemas::ci_path(GetParam().ci_name)}
              : junit_schemas::own();
};

// The baseline for the table: the refusals mean something only if the unedited document passes.
TEST_P(SchemaVerdicts, AcceptTheWrittenDocument) {
  const Check check = xmllint(kWritten, schema_.path);
  EXPECT_EQ(check.status, 0) << schema_.name << "\n" << check.messages;
}

// Compares the exact status, so a malformed document (1) cannot pass for an invalid one (3).
// EXPECT lets the remaining rows run after a mismatch.
TEST_P(SchemaVerdicts, BrokenDocumentsGetTheirVerdicts) {
  for (const BrokenDocument& broken : broken_documents()) {
    const Check check = xmllint(apply(broken), schema_.path);
    EXPECT_EQ(check.status, static_cast<int>(expected(broken))) << broken.label << " against " << schema_.name << "\n"
                                                                 << check.messages;
  }
}

// The last argument builds each test's name from its label, so the tests end in /own, /ci_junit_10
// and /ci_junit_4.
INSTANTIATE_TEST_SUITE_P(Schemas, SchemaVerdicts,
                         testing::Values(SchemaChoice{"own", ""}, SchemaChoice{"ci_junit_10", "junit-10.xsd"},
                                         SchemaChoice{"ci_junit_4", "junit-4.xsd"}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
