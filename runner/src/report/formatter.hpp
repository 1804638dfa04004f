#pragma once
// The report form interface and the records the run flow hands to it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.hpp"
#include "console/console_output.hpp"
#include "console/log_file.hpp"
#include "core/io_result.hpp"
#include "core/byte_buffer.hpp"
#include "core/outcome.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

struct TestCompletion {
  TestId id = 0;
  TestDescriptor desc;
  TestOutcome outcome;
  std::optional<Duration> exec_time;
  ByteBuffer output;  // captured bytes, not necessarily valid UTF-8
};

// Captured bytes as the run's records and the report forms keep them: every
// copy of the handle shares the one buffer, so holding an output in several
// places never copies it. An empty output holds no buffer at all.
class CapturedOutput {
 public:
  CapturedOutput() = default;
  CapturedOutput(ByteBuffer&& bytes)  // NOLINT: implicit, the bytes move in
      : bytes_(bytes.empty() ? nullptr : std::make_shared<const ByteBuffer>(std::move(bytes))) {}
  CapturedOutput(std::string_view bytes) : CapturedOutput(ByteBuffer(bytes)) {}              // NOLINT
  CapturedOutput(const std::string& bytes) : CapturedOutput(std::string_view(bytes)) {}      // NOLINT
  CapturedOutput(const char* bytes) : CapturedOutput(std::string_view(bytes)) {}             // NOLINT

  std::string_view view() const { return bytes_ ? bytes_->view() : std::string_view(); }
  operator std::string_view() const { return view(); }  // NOLINT
  bool empty() const { return !bytes_; }
  std::size_t size() const { return view().size(); }
  // Checked already as well-formed UTF-8 (a scenario's output, at its end).
  bool known_valid_utf8() const { return bytes_ && bytes_->known_valid_utf8(); }

 private:
  std::shared_ptr<const ByteBuffer> bytes_;
};

struct RunRecord {
  TestDescriptor desc;
  CapturedOutput output;
  // Written right after the output: "note: {message}" of a failure that
  // carries a message, kept apart so that the output stays shared.
  std::string note;
};

struct RunState {
  std::unique_ptr<LogFile> log_file;
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::optional<Duration> exec_time;
  std::vector<RunRecord> failures;
  std::vector<RunRecord> successes;  // kept only when keep_successes is set: no form shows them otherwise
  std::vector<RunRecord> time_failures;
  std::vector<RunRecord> ignores;
  bool show_output = false;
  bool keep_successes = false;  // show_output, for a form that reads them after their results
  // Failures of threads whose scenario had ended, in the order they came.
  std::vector<LateFailure> late_failures;
};

// Every selected scenario passed and no thread failed after its scenario.
inline bool run_passed(const RunState& state) { return state.failed == 0 && state.late_failures.empty(); }

struct ListingState {
  std::unique_ptr<LogFile> log_file;
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

class ReportFormatter {
 public:
  virtual ~ReportFormatter() = default;
  virtual IoStatus on_discovery_begin() = 0;
  virtual IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) = 0;
  virtual IoStatus on_discovery_end(const ListingState& state) = 0;
  virtual IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) = 0;
  virtual IoStatus on_test_begin(const TestDescriptor& desc) = 0;
  virtual IoStatus on_test_long_running(const TestDescriptor& desc) = 0;
  virtual IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                  std::optional<Duration> exec_time, const CapturedOutput& output,
                                  const RunState& state) = 0;
  virtual IoResult<bool> on_run_end(RunState& state) = 0;
  virtual IoStatus on_merged_times(double total_seconds, double compilation_seconds) = 0;
  // Whether the form reads a passing scenario's output after its result (a
  // successes section, a document written at the end): only then does the
  // run keep those outputs to its end.
  virtual bool keeps_passing_outputs() const { return true; }
};

// How a console form is set up for a run or (all off) for a listing.
struct ConsoleFormSettings {
  std::size_t name_column_width = 0;
  std::optional<TimeOptions> time_options;  // pretty form only
  bool color_enabled = false;
  bool multi_worker = false;
};

std::unique_ptr<ReportFormatter> make_pretty_report(std::unique_ptr<ConsoleOutput> out, ConsoleFormSettings s);
std::unique_ptr<ReportFormatter> make_terse_report(std::unique_ptr<ConsoleOutput> out, ConsoleFormSettings s);
std::unique_ptr<ReportFormatter> make_json_report(std::unique_ptr<ConsoleOutput> out);
std::unique_ptr<ReportFormatter> make_junit_report(std::unique_ptr<ConsoleOutput> out);
// Writes nothing at all: for a program whose own code prints the report.
std::unique_ptr<ReportFormatter> make_silent_report();

}  // namespace scenario
