// The JUnit form: the declaration at the start, every result kept until the
// end of the run, when the suite's totals are known.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "console/console_text.hpp"
#include "report/formatter.hpp"
#include "text/json.hpp"
#include "text/xml.hpp"

namespace scenario {
namespace {

// Class name of a unit entry whose name has no module path.
constexpr std::string_view top_level_class_name = "root";
// Class name of a doctest entry whose name has no " - " separator.
constexpr std::string_view doctest_class_name = "doctest";

// Both views point into the descriptor's name or at fixed text, so they must not outlive the
// descriptor.
struct CaseNames {
  std::string_view class_name;
  std::string_view test_name;
};

// Text made up only of blanks gives an empty view. Otherwise a last non-blank is sure to exist,
// and " ab " gives first 1, last 2 and so length 2.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Splits at the last "::" found scanning from the left, as a split into
// segments and a join of all but the last would.
CaseNames unit_names(std::string_view name) {
  std::size_t last = std::string_view::npos;
  // The search resumes behind both colons, so separators never overlap: "a:::b" splits into "a"
  // and ":b", where a search from the right would give "a:" and "b". The usual "a::b::c" gives
  // "a::b" and "c".
  for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) last = at;
  if (last == std::string_view::npos) return {top_level_class_name, name};
  return {name.substr(0, last), name.substr(last + 2)};
}

// Only the first separator counts: "file - item - more" gives the class "file" and the name "item
// - more". The 3 skips the separator itself.
CaseNames doctest_names(std::string_view name) {
  const std::size_t at = name.find(" - ");
  if (at == std::string_view::npos) return {doctest_class_name, trim(name)};
  return {trim(name.substr(0, at)), trim(name.substr(at + 3))};
}

// There is no default case, so that a compiler can warn when a new kind is not handled. An unknown
// kind falls through to the last return.
CaseNames case_names(const TestDescriptor& desc) {
  switch (desc.test_type) {
    case TestKind::Unit: return unit_names(desc.name);
    case TestKind::Integration: return {"integration", desc.name};
    case TestKind::Doctest: return doctest_names(desc.name);
    case TestKind::Unknown: break;
  }
  return {"unknown", desc.name};
}

// The output only where the document will show it, shared with the run's
// records rather than copied.
struct StoredResult {
  TestDescriptor desc;
  TestOutcome outcome;
  // Zero when the run gave no execution time.
  Duration duration{};
  CapturedOutput output;
};

// Ignored, benchmark and timed-out results yield false, so their output is never held by this
// form.
bool shows_output(const TestOutcome& outcome, bool show_output) {
  if (std::holds_alternative<OutcomeOk>(outcome)) return show_output;
  return std::holds_alternative<OutcomeFailed>(outcome) || std::holds_alternative<OutcomeFailedWithMessage>(outcome);
}

// Between the declaration and the end of the run this form only collects. on_test_result fills
// results_, and on_run_end writes the whole document from it in the order the results came.
class JunitReport : public ReportFormatter {
 public:
  explicit JunitReport(std::unique_ptr<ConsoleOutput> out) : out_(std::move(out)) {}

  // This form has no listing: the three discovery calls write nothing and return the same error.
  IoStatus on_discovery_begin() override { return not_implemented(); }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return not_implemented(); }
  IoStatus on_discovery_end(const ListingState&) override { return not_implemented(); }

  // No line feed follows the declaration; the document goes on right behind it.
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override {
    return write_piece("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }

  IoStatus on_test_begin(const TestDescriptor&) override { return {}; }
  IoStatus on_test_long_running(const TestDescriptor&) override { return {}; }

  // Nothing is written here. The descriptor and the outcome are copied into the record, while the
  // output handle shares its buffer, or is left empty when the document will not show it.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          const CapturedOutput& output, const RunState& state) override {
    results_.push_back({desc, outcome, exec_time.value_or(Duration::zero()),
                        shows_output(outcome, state.show_output) ? output : CapturedOutput()});
    return {};
  }

  IoResult<bool> on_run_end(RunState& state) override {
    // Taking the results out of the member leaves it empty and frees them when this method
    // returns, even after a write error.
    std::vector<StoredResult> results = std::exchange(results_, {});
    if (auto error = write_document(results, state)) return *std::move(error);
    return run_passed(state);
  }

  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return write_piece("<report total_time=\"" + json_double(total_seconds) + "\" compilation_time=\"" +
                       json_double(compilation_seconds) + "\"></report>\n");
  }

 private:
  static IoStatus not_implemented() { return IoError::not_found("not yet implemented!"); }

  IoStatus write_piece(std::string_view piece) { return out_->write_and_flush(piece); }

  IoStatus write_document(std::vector<StoredResult>& results, const RunState& state) {
    SCENARIO_TRY(write_piece("<testsuites>"));
    // The counts come from the run state and not from the stored results. They stand in the
    // opening tag, ahead of the cases.
    SCENARIO_TRY(write_piece("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
                             std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) +
                             "\" skipped=\"" + std::to_string(state.ignored) + "\" >"));
    for (StoredResult& result : results) {
      SCENARIO_TRY(write_test_case(result, state.show_output));
      result.output = {};  // written: no need to hold it to the end
    }
    SCENARIO_TRY(write_piece("<system-out/>"));
    if (state.late_failures.empty()) {
      SCENARIO_TRY(write_piece("<system-err/>"));
    } else {
      // Late failures belong to no test case, so they go to the suite's error text, one to a line:
      // two of them give "error: ..." twice with a single line feed between.
      std::string lines;
      for (const LateFailure& failure : state.late_failures) {
        if (!lines.empty()) lines += '\n';
        lines += "error: " + late_failure_text(failure);
      }
      SCENARIO_TRY(write_piece("<system-err>" + cdata(lines) + "</system-err>"));
    }
    for (const std::string_view piece : {"</testsuite>", "</testsuites>", "\n"}) SCENARIO_TRY(write_piece(piece));
    return {};
  }

  // Writes one element for the result, or none when it was ignored. Names are escaped once here,
  // for use inside quoted attributes.
  IoStatus write_test_case(const StoredResult& result, bool show_output) {
    const CaseNames names = case_names(result.desc);
    const std::string class_name = xml_attribute(names.class_name);
    const std::string test_name = xml_attribute(names.test_name);
    // A benchmark takes its time from the summary's sum, not from the stored duration, and its
    // class name gets the prefix "benchmark::".
    if (const auto* bench = std::get_if<OutcomeBench>(&result.outcome)) {
      return write_piece("<testcase classname=\"benchmark::" + class_name + "\" name=\"" + test_name + "\" time=\"" +
                         json_double(bench->summary.sum) + "\" />");
    }
    // An ignored scenario shows up only in the suite's skipped count.
    if (std::holds_alternative<OutcomeIgnored>(result.outcome)) return {};

    // The tag is left open, so that a passing case without output can close itself with "/>" while
    // the others go on with ">".
    const std::string opening = "<testcase classname=\"" + class_name + "\" name=\"" + test_name + "\" time=\"" +
                                json_double(to_seconds(result.duration)) + "\"";
    if (std::holds_alternative<OutcomeOk>(result.outcome)) {
      SCENARIO_TRY(write_piece(opening));
      if (result.output.empty() || !show_output) return write_piece("/>");
      SCENARIO_TRY(write_piece("><system-out>"));
      SCENARIO_TRY(write_output(result.output));
      return write_piece("</testcase>");
    }

    SCENARIO_TRY(write_piece(opening + ">"));
    // A timeout has its own failure type and no output, as shows_output() kept none for it.
    if (std::holds_alternative<OutcomeTimeLimitExceeded>(result.outcome)) {
      SCENARIO_TRY(write_piece("<failure type=\"timeout\"/>"));
      return write_piece("</testcase>");
    }
    // Only the two failed outcomes, with and without a message, get this far.
    SCENARIO_TRY(write_piece(failure_piece(result.outcome)));
    if (!result.output.empty()) {
      SCENARIO_TRY(write_piece("<system-out>"));
      SCENARIO_TRY(write_output(result.output));
    }
    return write_piece("</testcase>");
  }

  // Writes the closing tag too, so the caller must have written the opening one.
  IoStatus write_output(std::string_view output) {
    SCENARIO_TRY(write_cdata_piece(output));
    return write_piece("</system-out>");
  }

  // The sections as one piece, escaped in bounded pieces straight from the
  // output.
  IoStatus write_cdata_piece(std::string_view output) {
    // Small output is built as one string; larger output is streamed through the sink.
    if (output.size() < kTextChunkSize) return write_piece(cdata(output));
    return out_->write_piece([&](PartSink& sink) {
      return write_chunked(sink, [&](ChunkedText& text) { write_cdata(text, output); });
    });
  }

  // The message is escaped as an attribute value. Without a message the attribute is left out, not
  // written empty.
  static std::string failure_piece(const TestOutcome& outcome) {
    if (const auto* failed = std::get_if<OutcomeFailedWithMessage>(&outcome))
      return "<failure message=\"" + xml_attribute(failed->message) + "\" type=\"assert\"/>";
    return "<failure type=\"assert\"/>";
  }

  std::unique_ptr<ConsoleOutput> out_;
  // Filled in order of arrival, emptied by on_run_end.
  std::vector<StoredResult> results_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_junit_report(std::unique_ptr<ConsoleOutput> out) {
  return std::make_unique<JunitReport>(std::move(out));
}

}  // namespace scenario
