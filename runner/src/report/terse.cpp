/*
 * Prints a run as rows of single characters, a dot for a pass and an i for an ignored test, with a
 * progress count after each full row. Failures and benchmarks get lines of their own.
 * on_run_begin() must come before any result, because it stores the planned total that the
 * progress counts and the end of the run use. The result methods share two counters, one for
 * results written and one for the position in the current row, and emit_progress() closes a row
 * and resets the position.
 */
#include <string>
#include <utility>

#include "console/console_text.hpp"
#include "report/console_sections.hpp"
#include "report/formatter.hpp"

namespace scenario {

namespace {

// A row holds this many result characters before its progress count.
constexpr std::size_t kRowLength = 87;

class TerseConsoleReport final : public ReportFormatter {
 public:
  TerseConsoleReport(std::unique_ptr<ConsoleOutput> out, const ConsoleFormSettings& s)
      : output_(std::move(out)),
        name_column_width_(s.name_column_width),
        color_enabled_(s.color_enabled),
        multi_worker_(s.multi_worker) {}

  IoStatus on_discovery_begin() override { return std::nullopt; }

  IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) override {
    return emit_plain(*output_, listed_entry_text(desc, kind_word));
  }

  IoStatus on_discovery_end(const ListingState& /*state*/) override { return std::nullopt; }

  IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    planned_total_ = count;
    return emit_plain(*output_, run_begin_text(count, seed));
  }

  IoStatus on_test_begin(const TestDescriptor& desc) override {
    // With several workers, results of other tests could land between a heading and its own
    // result, so no heading is written at the start.
    if (multi_worker_ || desc.padding != NamePadding::OnRight) return std::nullopt;
    return emit_test_heading(*output_, desc, name_column_width_);
  }

  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    return emit_plain(*output_, long_running_text(desc));
  }

  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> /*time*/,
                          const CapturedOutput& /*output*/, const RunState& /*state*/) override {
    return as_one_write(*output_, [&]() -> IoStatus {
      if (std::holds_alternative<OutcomeOk>(outcome)) return emit_short_result(".", Green);
      if (std::holds_alternative<OutcomeIgnored>(outcome)) return emit_short_result("i", Yellow);
      if (const auto* bench = std::get_if<OutcomeBench>(&outcome)) return emit_bench_line(desc, bench->summary);
      // Whatever is not a pass, an ignore or a benchmark counts as a failure here, an exceeded
      // time limit included.
      return emit_failure_line(desc);
    });
  }

  IoResult<bool> on_run_end(RunState& state) override {
    if (state.show_output) SCENARIO_TRY(emit_result_section(*output_, state.successes, "successes"));
    if (state.failed != 0) SCENARIO_TRY(emit_result_section(*output_, state.failures, "failures"));
    SCENARIO_TRY(emit_run_summary(*output_, color_enabled_, state));
    // When the run's only test was ignored, its reason is printed after the summary, since the row
    // shows just an i. Both counts are checked: one ignored test among several planned prints
    // nothing here.
    if (planned_total_ == 1 && state.ignores.size() == 1) {
      const TestDescriptor& desc = state.ignores.front().desc;
      if (desc.ignore_message) {
        std::string line = "test: ";
        line += desc.name;
        line += ", ignore_message: ";
        line += *desc.ignore_message;
        line += "\n\n";
        SCENARIO_TRY(emit_plain(*output_, line));
      }
    }
    return run_passed(state);
  }

  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return emit_plain(*output_, merged_times_text(total_seconds, compilation_seconds));
  }

 private:
  IoStatus emit_short_result(std::string_view character, Color color) {
    SCENARIO_TRY(emit_colored(*output_, color_enabled_, character, color));
    ++results_written_;
    ++line_column_;
    // The 87th character gives 87 % 88 == 87, so the count follows it at once. emit_progress()
    // then sets the column to 0, and the next character is the first of a new row.
    if (line_column_ % (kRowLength + 1) == kRowLength) return emit_progress();
    return std::nullopt;
  }

  IoStatus emit_failure_line(const TestDescriptor& desc) {
    // Closes an open row so that the name starts on a fresh line. This failure is not counted yet:
    // three dots and then a failure in a run of ten print 3/10 after the dots, and the next count
    // includes the failure.
    if (line_column_ != 0) SCENARIO_TRY(emit_progress());
    ++results_written_;
    std::string prefix(desc.name);
    prefix += " --- ";
    SCENARIO_TRY(emit_plain(*output_, prefix));
    SCENARIO_TRY(emit_colored(*output_, color_enabled_, "FAILED", Red));
    return emit_plain(*output_, "\n");
  }

  IoStatus emit_bench_line(const TestDescriptor& desc, const BenchSummary& summary) {
    // With several workers on_test_begin() wrote no heading, so the name is written here, together
    // with its figures.
    if (multi_worker_) SCENARIO_TRY(emit_test_heading(*output_, desc, name_column_width_));
    SCENARIO_TRY(emit_colored(*output_, color_enabled_, "bench", Cyan));
    return emit_plain(*output_, ": " + format_bench_samples(summary) + "\n");
  }

  IoStatus emit_progress() {
    // Appended: g++ 12 -O3 warns wrongly about " " + text (-Wrestrict).
    std::string progress = " ";
    progress.append(std::to_string(results_written_)).append("/").append(std::to_string(planned_total_)).append("\n");
    SCENARIO_TRY(emit_plain(*output_, progress));
    // The text ended in a newline, so the next result opens a row. Zero also tells
    // emit_failure_line() that there is no row to close.
    line_column_ = 0;
    return std::nullopt;
  }

  std::unique_ptr<ConsoleOutput> output_;
  std::size_t name_column_width_;
  std::size_t results_written_ = 0;
  std::size_t line_column_ = 0;
  std::size_t planned_total_ = 0;
  bool color_enabled_;
  bool multi_worker_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_terse_report(std::unique_ptr<ConsoleOutput> out, ConsoleFormSettings s) {
  return std::make_unique<TerseConsoleReport>(std::move(out), s);
}

}  // namespace scenario
