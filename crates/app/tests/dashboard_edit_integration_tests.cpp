// Scenario checks of the dashboard's edit flow: a note edit travels from the
// edit record through dispatch to the client, and a recipient's summary
// reaches the application side through the client interface.
//
// The registry at the end of this file records where each scenario's name
// stands: each body's return type has a line of its own, and the name
// begins at column 4 of the next line. A test keeps the positions true.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/app_state.hpp"
#include "dashboard/dispatch.hpp"
#include "recording_client.hpp"
#include "scenario/check.hpp"
#include "scenario/declare.hpp"
#include "scenario/entry.hpp"

namespace {

using dashboard::AppState;
using dashboard::DispatchOutcome;
using dashboard::EditState;
using dashboard::RecipientEdit;
using dashboard::RecipientSummary;
using dashboard::SaveNote;
using dashboard::testing::RecordingClient;

// The table's ordinary lookup: the edit record, or nothing.
std::optional<RecipientEdit> edit_of(const AppState& state, std::string_view recipient_id) {
  const auto found = state.recipient_edits.find(std::string(recipient_id));
  if (found == state.recipient_edits.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> texts(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

void
   note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client()
{
    AppState state;
    RecordingClient client;

    state.begin_note_edit("r-1");

    // Each step is checked on the edit record the table holds.
    CHECK_EQ(
        VALUE_OF(edit_of(state, "r-1")).state,
        EditState::EditingNote,
        "state should be EditingNote after begin_note_edit");

    state.mark_saving("r-1");

    CHECK_EQ(
        VALUE_OF(edit_of(state, "r-1")).state,
        EditState::Saving,
        "state should be Saving before dispatch");

    const DispatchOutcome outcome = dashboard::dispatch(
        client,
        SaveNote{
            .recipient_id = "r-1",
            .package_id = "pkg-1",
            .note = "Important delivery note"});

    CHECK(outcome.success, "SaveNote dispatch should succeed");

    state.mark_save_complete("r-1");

    // A successful save leaves the record idle with no error.
    CHECK_EQ(
        VALUE_OF(edit_of(state, "r-1")).state,
        EditState::Idle,
        "state should be Idle after mark_save_complete");

    CHECK_EQ(
        VALUE_OF(edit_of(state, "r-1")).error,
        std::optional<std::string>(),
        "no error after successful save");

    // Exactly the package and the note reached the client, byte for byte.
    {
    const auto calls = client.save_note_calls.read(SCENARIO_HERE);
    CHECK_EQ(calls->size(), std::size_t{1}, "exactly one save_note call");
    CHECK_EQ(ELEMENT_AT(*calls, 0).package_id, "pkg-1", "correct package_id forwarded");
    CHECK_EQ(ELEMENT_AT(*calls, 0).note, "Important delivery note", "exact note content forwarded");
    }
}

RecipientSummary canned_summary() {
  return RecipientSummary{"r-1", texts({"Hoodie", "Poster"}), "2026-02-15", texts({"Hoodie"}), "In Transit"};
}

// Every field of a known recipient's summary arrives intact; an unknown
// recipient yields no summary.
void
   recipient_summary_data_flows_from_client_trait_to_app_layer()
{
    const RecordingClient client(canned_summary());

    std::optional<RecipientSummary> result = client.recipient_summary("r-1");

    // The summary is the canned one, field by field: the id, both lists in
    // their order, and the two optional texts present with their values.
    // Lists compare entry by entry; optional texts compare as absent or
    // present with equal bytes.







    CHECK(result.has_value(), "summary should be returned for known recipient");
    auto& summary = VALUE_OF(result);
    CHECK_EQ(summary.recipient_id, "r-1");
    CHECK_EQ(
        summary.items_in_possession,
        texts({"Hoodie", "Poster"}),
        "all items in possession");

    CHECK_EQ(
        view(summary.last_shipment_date),
        std::optional<std::string_view>("2026-02-15"),
        "last shipment date present");

    CHECK_EQ(
        summary.last_shipment_products,
        texts({"Hoodie"}),
        "products received in last shipment");

    CHECK_EQ(
        view(summary.last_status_update),
        std::optional<std::string_view>("In Transit"),
        "last status update present");

    // A recipient the client does not know has no summary; asking leaves
    // the stored summary as it was.
    CHECK(!client.recipient_summary("unknown-id").has_value(), "unknown recipient should return None");
}

// The entry function of each scenario: success, or the failure text of a
// non-zero termination value.
scenario::TestResult run_note_edit_roundtrip()
{
    return scenario::run_body(note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client);
}

scenario::TestResult run_recipient_summary()
{
    return scenario::run_body(recipient_summary_data_flows_from_client_trait_to_app_layer);
}

constexpr std::string_view kScenarioFile = __FILE__;

scenario::TestDescriptor integration_scenario(std::string_view name, std::uint32_t line)
{
    scenario::TestDescriptor desc;
    desc.name = name;
    desc.source_path = kScenarioFile;
    desc.start_line = desc.end_line = line;
    desc.start_col = 4;
    desc.end_col = 4 + static_cast<std::uint32_t>(name.size());
    desc.test_type = scenario::TestKind::Integration;
    return desc;
}

const scenario::RegisteredScenario note_edit_entry{
    integration_scenario("note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client", 49),
    {scenario::EntryKind::Test, run_note_edit_roundtrip, {}}};

const scenario::RegisteredScenario recipient_summary_entry{
    integration_scenario("recipient_summary_data_flows_from_client_trait_to_app_layer", 107),
    {scenario::EntryKind::Test, run_recipient_summary, {}}};

}  // namespace

// In ascending byte order of names: the order a run starts them and a
// listing shows them.
const std::array<const scenario::RegisteredScenario*, 2> scenario_registry{
    &note_edit_entry,
    &recipient_summary_entry,
};

int main(int argc, char** argv)
{
    scenario::runner_entry(scenario_registry, argc, argv);
    return 0;
}
