// The dashboard program as a user runs it.

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

const std::string kNoteEdit = "note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client";
const std::string kSummary = "recipient_summary_data_flows_from_client_trait_to_app_layer";

TEST(DashboardProgram, DefaultRunPassesBothScenarios) {
  const auto r = e2e::run({.program = e2e::dashboard_program()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With several workers the lines come in completion order.
  const std::string a = "test " + kNoteEdit + " ... ok\n";
  const std::string b = "test " + kSummary + " ... ok\n";
  const std::string tail = "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                           "finished in {time}\n\n";
  const std::string out = e2e::mask_times(r.out);
  EXPECT_TRUE(out == "\nrunning 2 tests\n" + a + b + tail || out == "\nrunning 2 tests\n" + b + a + tail) << out;
}

TEST(DashboardProgram, SequentialRunKeepsRegistryOrder) {
  const auto r = e2e::run({.program = e2e::dashboard_program(), .args = {"--test-threads", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::mask_times(r.out), "\nrunning 2 tests\ntest " + kNoteEdit + " ... ok\ntest " + kSummary +
                                        " ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                                        "0 filtered out; finished in {time}\n\n");
}

}  // namespace
