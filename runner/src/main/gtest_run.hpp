#pragma once
// What RUN_ALL_TESTS() shares with the listener events: the flags that
// select tests, and the program's start and end.

#include <string>
#include <string_view>

#include "scenario/gtest.hpp"

namespace scenario::gtest_detail {

// Whether GoogleTest's flags given to InitGoogleTest select the test
// ("Suite.Name"): its filter, and --gtest_also_run_disabled_tests.
bool selected_by_flags(std::string_view gtest_name, bool disabled);

// "Suite::Name" as GoogleTest writes it: "Suite.Name".
std::string gtest_name(std::string_view name);

// Listeners other than the default printer.
bool own_listeners();
// The default printer is still in the list: the runner's report is wanted.
bool report_printer_kept();

// The events before and after the run, on the main thread.
void program_starting();
void program_ended(bool passed);

// A part of the current test (if any), handed to the listeners.
void record_part(::testing::TestPartResult::Type type, SourcePosition where, const std::string& message);

}  // namespace scenario::gtest_detail
