#pragma once
// Shared pieces of the JSON and JUnit form tests: an output that also notes
// where each flush fell, and the descriptors of this program's two scenarios.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "recording_output.hpp"
#include "report/formatter.hpp"

namespace scenario_test {

class FlushTrackingOutput : public RecordingOutput {
 public:
  std::vector<std::size_t> flush_points;  // writes.size() at each flush

  scenario::IoStatus flush() override {
    flush_points.push_back(writes.size());
    return RecordingOutput::flush();
  }

  // True when every write was followed by its own flush.
  bool each_write_flushed() const {
    if (flush_points.size() != writes.size()) return false;
    for (std::size_t i = 0; i < flush_points.size(); ++i)
      if (flush_points[i] != i + 1) return false;
    return true;
  }
};

using MachineFormFactory = std::unique_ptr<scenario::ReportFormatter> (*)(std::unique_ptr<scenario::ConsoleOutput>);

struct MachineForm {
  FlushTrackingOutput* out;
  std::unique_ptr<scenario::ReportFormatter> form;
};

inline MachineForm make_machine_form(MachineFormFactory factory) {
  auto out = std::make_unique<FlushTrackingOutput>();
  FlushTrackingOutput* view = out.get();
  return {view, factory(std::move(out))};
}

inline constexpr std::string_view kScenarioPath = "crates\\app\\tests\\dashboard_edit_integration_tests.cpp";
inline constexpr std::string_view kNoteEditName =
    "note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client";
inline constexpr std::string_view kSummaryName = "recipient_summary_data_flows_from_client_trait_to_app_layer";

inline scenario::TestDescriptor integration_scenario(std::string_view name, std::uint32_t line) {
  scenario::TestDescriptor d;
  d.name = name;
  d.source_path = kScenarioPath;
  d.start_line = line;
  d.start_col = 4;
  d.end_line = line;
  d.end_col = 4 + static_cast<std::uint32_t>(name.size());
  d.test_type = scenario::TestKind::Integration;
  return d;
}

inline scenario::TestDescriptor note_edit_scenario() { return integration_scenario(kNoteEditName, 49); }
inline scenario::TestDescriptor summary_scenario() { return integration_scenario(kSummaryName, 107); }

// What a failed equality check leaves in the captured output.
inline constexpr std::string_view kFailureReport =
    "\nthread 'note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client' (4242) panicked at "
    "crates\\app\\tests\\dashboard_edit_integration_tests.cpp:61:5:\n"
    "assertion `left == right` failed: state should be EditingNote after begin_note_edit\n"
    "  left: Idle\n"
    " right: EditingNote\n";

}  // namespace scenario_test
