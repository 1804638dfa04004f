/*
 * Exercises a dashboard client that logs its save_note calls and answers recipient_summary from at
 * most one summary given at construction. The tests call it directly or through dispatch, then
 * read the log back with recorded(). Each test builds its own client, so the expected call counts
 * start from zero.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dashboard/dispatch.hpp"
#include "recording_client.hpp"

namespace dashboard::testing {
namespace {

RecipientSummary summary_of_r1() {
  return {"r-1", {"Hoodie", "Poster"}, "2026-02-15", {"Hoodie"}, "In Transit"};
}

// Returns the log by value, so the checks work on a vector of their own.
std::vector<SaveNoteCall> recorded(const RecordingClient& client) {
  return *client.save_note_calls.read();
}

TEST(RecordingClientTest, SaveNoteRecordsOwnedCopiesInCallOrder) {
  const RecordingClient client;
  std::string note = "first note";
  EXPECT_TRUE(std::holds_alternative<NoValue>(client.save_note("pkg-1", note)));
  // Overwriting the caller's string shows whether the log owns its text: a stored view or
  // reference would now read the new words.
  note = "changed after the call";
  client.save_note("pkg-2", "");

  const auto calls = recorded(client);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].package_id, "pkg-1");
  EXPECT_EQ(calls[0].note, "first note");
  EXPECT_EQ(calls[1].package_id, "pkg-2");
  EXPECT_EQ(calls[1].note, "");
}

TEST(RecordingClientTest, OtherCommandsSucceedAndRecordNothing) {
  const RecordingClient client;
  // This command answers with a string, here empty, where the others answer NoValue.
  const auto details = client.submit_details("a", "b", "c", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(details));
  EXPECT_EQ(std::get<std::string>(details), "");
  EXPECT_TRUE(std::holds_alternative<NoValue>(client.submit_value("v")));
  EXPECT_TRUE(std::holds_alternative<NoValue>(client.submit_pair("a", "b")));
  EXPECT_TRUE(recorded(client).empty());
}

TEST(RecordingClientTest, DispatchedSaveNoteReachesTheClientWithoutRecipientId) {
  const RecordingClient client;
  // The command carries the recipient id, but save_note takes just the package id and the note, so
  // r-1 is dropped on the way.
  const DispatchOutcome outcome = dispatch(client, SaveNote{"r-1", "pkg-1", "Important delivery note"});
  EXPECT_EQ(outcome, (DispatchOutcome{.success = true, .error = std::nullopt, .conflict = false}));
  const auto calls = recorded(client);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].package_id, "pkg-1");
  EXPECT_EQ(calls[0].note, "Important delivery note");
}

TEST(RecordingClientTest, DefaultClientKnowsNoRecipient) {
  const RecordingClient client;
  EXPECT_FALSE(client.recipient_summary("r-1").has_value());
  EXPECT_FALSE(client.recipient_summary("").has_value());
}

TEST(RecordingClientTest, CannedSummaryAnswersOnlyItsExactId) {
  const RecordingClient client(summary_of_r1());
  // Near misses in case, spacing and length, which a lookup that trims, folds case or matches
  // prefixes would accept.
  for (const char* other : {"unknown-id", "R-1", "r-1 ", " r-1", "r-", ""}) {
    EXPECT_FALSE(client.recipient_summary(other).has_value()) << '"' << other << '"';
  }
  const auto first = client.recipient_summary("r-1");
  // Asking twice shows that an answer does not use up the summary.
  const auto second = client.recipient_summary("r-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, summary_of_r1());
  EXPECT_EQ(second, first);
  EXPECT_TRUE(recorded(client).empty());
}

TEST(RecordingClientTest, ReturnedSummaryIsAnIndependentCopy) {
  RecipientSummary canned = summary_of_r1();
  // An empty date and an absent status are different states: the first must come back as a present
  // empty string, the second as no value.
  canned.last_shipment_date = "";
  canned.last_status_update = std::nullopt;
  const RecordingClient client(canned);

  auto copy = client.recipient_summary("r-1");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->last_shipment_date, std::optional<std::string>(""));
  EXPECT_FALSE(copy->last_status_update.has_value());
  // The vector inside the copy is changed too, since a shallow copy would let that reach the
  // client's own summary.
  copy->items_in_possession.push_back("Sticker");
  copy->last_shipment_date.reset();

  EXPECT_EQ(client.recipient_summary("r-1"), canned);
}

}  // namespace
}  // namespace dashboard::testing
