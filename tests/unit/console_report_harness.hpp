/*
 * Hands a form factory a recording output and keeps a pointer to that output beside the form, so a
 * test can drive the form and then read what it wrote. Small builders supply descriptors, records
 * and a benchmark summary whose rendered text is fixed alongside.
 */
#pragma once
// Builds a console report form over a RecordingOutput that the test keeps
// looking at.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "recording_output.hpp"
#include "report/formatter.hpp"

namespace scenario_test {

using FormFactory = std::unique_ptr<scenario::ReportFormatter> (*)(std::unique_ptr<scenario::ConsoleOutput>,
                                                                    scenario::ConsoleFormSettings);

struct FormUnderTest {
  // Borrowed: ownership went to the factory, so read it only while form is alive.
  RecordingOutput* out;
  std::unique_ptr<scenario::ReportFormatter> form;
};

inline FormUnderTest make_form(FormFactory factory, scenario::ConsoleFormSettings settings = {},
                               bool color_terminal = false) {
  auto out = std::make_unique<RecordingOutput>(color_terminal);
  // Taken before the move, which leaves out null.
  RecordingOutput* view = out.get();
  return {view, factory(std::move(out), std::move(settings))};
}

inline scenario::TestDescriptor named(std::string_view name) {
  scenario::TestDescriptor d;
  d.name = name;
  return d;
}

inline scenario::RunRecord record(std::string_view name, std::string output = {}) {
  return {named(name), std::move(output)};
}

inline scenario::BenchSummary sample_bench() {
  scenario::BenchSummary s;
  s.median = 1234.5;
  s.min = 1200;
  s.max = 1300;
  return s;
}

// The spread is max minus min of sample_bench(): 1300 - 1200 = 100.00.
inline constexpr std::string_view kSampleBenchText = "      1,234.50 ns/iter (+/- 100.00)";

}  // namespace scenario_test
