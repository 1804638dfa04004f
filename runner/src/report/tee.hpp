#pragma once
// A report form that hands every event to two forms: the run's own, and a
// second one that writes somewhere else.

#include <memory>

#include "report/formatter.hpp"

namespace scenario {

// Events reach `primary` first; the first error of either ends the event.
// The run passes or fails by the primary form's verdict.
std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary);

}  // namespace scenario
