// The form for a program that prints its own report (GoogleTest's event
// listeners in place of the default printer): it writes nothing, and the
// run passes or fails as any other form would judge it.

#include "report/formatter.hpp"

namespace scenario {
namespace {

class SilentReport final : public ReportFormatter {
 public:
  bool keeps_passing_outputs() const override { return false; }
  IoStatus on_discovery_begin() override { return std::nullopt; }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return std::nullopt; }
  IoStatus on_discovery_end(const ListingState&) override { return std::nullopt; }
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override { return std::nullopt; }
  IoStatus on_test_begin(const TestDescriptor&) override { return std::nullopt; }
  IoStatus on_test_long_running(const TestDescriptor&) override { return std::nullopt; }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>,
                          const CapturedOutput&, const RunState&) override {
    return std::nullopt;
  }
  IoResult<bool> on_run_end(RunState& state) override { return run_passed(state); }
  IoStatus on_merged_times(double, double) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<ReportFormatter> make_silent_report() { return std::make_unique<SilentReport>(); }

}  // namespace scenario
