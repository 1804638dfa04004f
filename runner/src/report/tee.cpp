/*
 * Passes report events on to two formatters it owns, so that one run can feed two outputs. The
 * callbacks that return IoStatus wrap their arguments in a lambda for both(), which decides
 * whether the first formatter is still called and whether the second is reached after an error.
 * on_run_end() applies the same policy by hand, since it has a verdict to return as well as an
 * error. An error kept in primary_error_ surfaces only there.
 */
#include "report/tee.hpp"

#include "process/stop_signals.hpp"

namespace scenario {
namespace {

class TeeReport final : public ReportFormatter {
 public:
  TeeReport(std::unique_ptr<ReportFormatter> primary, std::unique_ptr<ReportFormatter> secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

  IoStatus on_discovery_begin() override { return both([](ReportFormatter& f) { return f.on_discovery_begin(); }); }
  IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) override {
    return both([&](ReportFormatter& f) { return f.on_test_listed(desc, kind_word); });
  }
  IoStatus on_discovery_end(const ListingState& state) override {
    return both([&](ReportFormatter& f) { return f.on_discovery_end(state); });
  }
  IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    return both([&](ReportFormatter& f) { return f.on_run_begin(count, seed); });
  }
  IoStatus on_test_begin(const TestDescriptor& desc) override {
    return both([&](ReportFormatter& f) { return f.on_test_begin(desc); });
  }
  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    return both([&](ReportFormatter& f) { return f.on_test_long_running(desc); });
  }
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          const CapturedOutput& output, const RunState& state) override {
    return both([&](ReportFormatter& f) { return f.on_test_result(desc, outcome, exec_time, output, state); });
  }
  IoResult<bool> on_run_end(RunState& state) override {
    // A kept error takes the place of the primary's verdict, so a form whose output has failed is
    // not asked to finish.
    IoResult<bool> verdict = primary_error_ ? IoResult<bool>(*primary_error_) : primary_->on_run_end(state);
    // With no stop signal, a primary error returns here and the secondary gets no end event.
    if (!verdict.ok() && !console_may_go()) return verdict;
    IoResult<bool> second = secondary_->on_run_end(state);
    // The primary's error outranks the secondary's. Of the secondary's result only an error
    // counts; its true or false is dropped.
    if (!verdict.ok()) return verdict;
    if (!second.ok()) return second.error();
    return verdict;
  }
  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return both([&](ReportFormatter& f) { return f.on_merged_times(total_seconds, compilation_seconds); });
  }
  bool keeps_passing_outputs() const override {
    // One form that needs passing outputs is enough, as on_test_result() hands the same captured
    // output to both.
    return primary_->keeps_passing_outputs() || secondary_->keeps_passing_outputs();
  }

 private:
  // A run stopped by a signal (a terminal hang-up, say) completes its file
  // report even when the console has gone: the console's error is kept for
  // the end and the console is written no more.
  static bool console_may_go() { return stop_signal_received().has_value(); }

  template <class Event>
  IoStatus both(const Event& event) {
    if (!primary_error_) {
      if (IoStatus error = event(*primary_)) {
        if (!console_may_go()) return error;
        // Storing the error instead of returning it lets this event go on to the secondary, whose
        // status the caller then sees; later events skip the primary.
        primary_error_ = std::move(error);
      }
    }
    return event(*secondary_);
  }

  std::unique_ptr<ReportFormatter> primary_;
  IoStatus primary_error_;
  std::unique_ptr<ReportFormatter> secondary_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary) {
  return std::make_unique<TeeReport>(std::move(primary), std::move(secondary));
}

}  // namespace scenario
