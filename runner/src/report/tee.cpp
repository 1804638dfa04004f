#include "report/tee.hpp"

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
    IoResult<bool> verdict = primary_->on_run_end(state);
    if (!verdict.ok()) return verdict;
    IoResult<bool> second = secondary_->on_run_end(state);
    if (!second.ok()) return second.error();
    return verdict;
  }
  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return both([&](ReportFormatter& f) { return f.on_merged_times(total_seconds, compilation_seconds); });
  }

 private:
  template <class Event>
  IoStatus both(const Event& event) {
    SCENARIO_TRY(event(*primary_));
    return event(*secondary_);
  }

  std::unique_ptr<ReportFormatter> primary_;
  std::unique_ptr<ReportFormatter> secondary_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary) {
  return std::make_unique<TeeReport>(std::move(primary), std::move(secondary));
}

}  // namespace scenario
