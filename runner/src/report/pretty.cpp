/*
 * Writes the console report with a line of its own for each scenario: a heading with the name,
 * then a colored result and, if asked for, the time taken. With one worker the heading goes out
 * when the scenario begins and the result completes that line later. With several workers both
 * wait for the result and go out together. The captured outputs come after all results, in
 * sections taken from the run state, and the summary closes the run.
 */
#include <string>
#include <utility>

#include "console/console_text.hpp"
#include "report/console_sections.hpp"
#include "report/formatter.hpp"

namespace scenario {

namespace {

struct Label {
  std::string text;
  Color color;
};

// The visitor has an overload for each outcome and no generic one, so a new outcome type fails to
// compile until it gets a label. Both kinds of failure read the same here, as the message is not
// part of the label.
Label result_label(const TestDescriptor& desc, const TestOutcome& outcome) {
  struct Visitor {
    const TestDescriptor& desc;
    Label operator()(const OutcomeOk&) const { return {"ok", Green}; }
    Label operator()(const OutcomeFailed&) const { return {"FAILED", Red}; }
    Label operator()(const OutcomeFailedWithMessage&) const { return {"FAILED", Red}; }
    Label operator()(const OutcomeIgnored&) const {
      // The reason joins the label: a message "slow" gives "ignored, slow".
      if (desc.ignore_message) return {"ignored, " + std::string(*desc.ignore_message), Yellow};
      return {"ignored", Yellow};
    }
    Label operator()(const OutcomeBench&) const { return {"bench", Cyan}; }
    Label operator()(const OutcomeTimeLimitExceeded&) const { return {"FAILED (time limit exceeded)", Red}; }
  };
  return std::visit(Visitor{desc}, outcome);
}

class PrettyConsoleReport final : public ReportFormatter {
 public:
  PrettyConsoleReport(std::unique_ptr<ConsoleOutput> out, ConsoleFormSettings s)
      : output_(std::move(out)),
        name_column_width_(s.name_column_width),
        time_options_(std::move(s.time_options)),
        color_enabled_(s.color_enabled),
        multi_worker_(s.multi_worker) {}

  IoStatus on_discovery_begin() override { return std::nullopt; }

  IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) override {
    return emit_plain(*output_, listed_entry_text(desc, kind_word));
  }

  IoStatus on_discovery_end(const ListingState& state) override {
    // The blank line sets the totals apart from the entries, so an empty listing does without it.
    if (state.tests != 0 || state.benchmarks != 0) SCENARIO_TRY(emit_plain(*output_, "\n"));
    // Three tests and one benchmark give "3 tests, 1 benchmark".
    return emit_plain(*output_, counted(state.tests, "test") + ", " + counted(state.benchmarks, "benchmark") + "\n");
  }

  IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    return emit_plain(*output_, run_begin_text(count, seed));
  }

  IoStatus on_test_begin(const TestDescriptor& desc) override {
    // Headings of scenarios running side by side would mix on one line, so emit_result_line writes
    // them instead.
    if (multi_worker_) return std::nullopt;
    return emit_test_heading(*output_, desc, name_column_width_);
  }

  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    return emit_plain(*output_, long_running_text(desc));
  }

  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          const CapturedOutput& /*output*/, const RunState& /*state*/) override {
    // The line is made of several small writes; grouping them keeps it whole.
    return as_one_write(*output_, [&] { return emit_result_line(desc, outcome, exec_time); });
  }

  IoResult<bool> on_run_end(RunState& state) override {
    // The successes section depends on show_output alone, so it is asked for even when the list is
    // empty. The failure sections need a failed scenario and a list with entries.
    if (state.show_output) SCENARIO_TRY(emit_result_section(*output_, state.successes, "successes"));
    if (state.failed != 0) {
      if (!state.failures.empty()) SCENARIO_TRY(emit_result_section(*output_, state.failures, "failures"));
      if (!state.time_failures.empty())
        SCENARIO_TRY(emit_result_section(*output_, state.time_failures, "failures (time limit exceeded)"));
    }
    SCENARIO_TRY(emit_run_summary(*output_, color_enabled_, state));
    // Late failures count here too, so the run may fail without any failure section above.
    return run_passed(state);
  }

  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return emit_plain(*output_, merged_times_text(total_seconds, compilation_seconds));
  }

 private:
  IoStatus emit_result_line(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time) {
    // The counterpart of on_test_begin: exactly one of the two writes the heading, depending on
    // the worker setting.
    if (multi_worker_) SCENARIO_TRY(emit_test_heading(*output_, desc, name_column_width_));
    const Label label = result_label(desc, outcome);
    SCENARIO_TRY(emit_colored(*output_, color_enabled_, label.text, label.color));
    if (const auto* bench = std::get_if<OutcomeBench>(&outcome))
      SCENARIO_TRY(emit_plain(*output_, ": " + format_bench_samples(bench->summary)));
    // Needs both the option and a measured time. The check also guards emit_exec_time, which reads
    // time_options_ without testing it.
    if (time_options_ && exec_time) SCENARIO_TRY(emit_exec_time(desc, *exec_time));
    return emit_plain(*output_, "\n");
  }

  IoStatus emit_exec_time(const TestDescriptor& desc, Duration time) {
    const std::string text = " <" + format_exec_time(time) + ">";
    if (!color_enabled_) return emit_plain(*output_, text);
    // The limits depend on the kind of test and matter only for the color, so they are not looked
    // up when color is off.
    const TimeThreshold threshold = threshold_for(*time_options_, desc.test_type);
    // The critical level is tested first, so a time that reaches both levels turns red and not
    // yellow.
    if (is_critical_level(time, threshold)) return emit_colored(*output_, true, text, Red);
    if (is_warn_level(time, threshold)) return emit_colored(*output_, true, text, Yellow);
    return emit_plain(*output_, text);
  }

  std::unique_ptr<ConsoleOutput> output_;
  std::size_t name_column_width_;
  std::optional<TimeOptions> time_options_;
  bool color_enabled_;
  bool multi_worker_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_pretty_report(std::unique_ptr<ConsoleOutput> out, ConsoleFormSettings s) {
  return std::make_unique<PrettyConsoleReport>(std::move(out), std::move(s));
}

}  // namespace scenario
