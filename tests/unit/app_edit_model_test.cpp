/*
 * Pins down the edit state kept for each recipient and the defaults of a fresh AppState. The
 * operations begin_note_edit, mark_saving and mark_save_complete share the recipient_edits map:
 * each creates the record for an unknown id, then sets its state and, except for mark_saving,
 * clears its error. One table of member function pointers drives the same checks over all three,
 * and later tests cover id comparison, a whole save sequence and the independence of two states.
 */
#include <gtest/gtest.h>

#include <string>

#include "dashboard/app_state.hpp"
#include "dashboard/edit_model.hpp"
#include "scenario/text_form.hpp"

namespace dashboard {
namespace {

// Together with the codes checked below, this fixes the enum's representation at one byte.
static_assert(sizeof(EditState) == 1);

TEST(EditStateTest, CodesAndTextForms) {
  struct Case {
    EditState state;
    unsigned code;
    const char* text;
  };
  const Case cases[] = {
      {EditState::Idle, 0, "Idle"},         {EditState::EditingNote, 1, "EditingNote"},
      {EditState::EditingItems, 2, "EditingItems"}, {EditState::Saving, 3, "Saving"},
      {EditState::SaveError, 4, "SaveError"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(c.state), c.code) << c.text;
    EXPECT_EQ(to_text(c.state), c.text);
    EXPECT_EQ(scenario::text_form(c.state), c.text) << "failure messages must show the bare name";
  }
  // Value initialisation gives code 0, so Idle has to keep that code to remain the default.
  EXPECT_EQ(EditState{}, EditState::Idle);
}

TEST(RecipientEditTest, DefaultRecordHasItsFixedValues) {
  const RecipientEdit edit;
  EXPECT_EQ(edit.aux_byte_a, 2);
  EXPECT_EQ(edit.aux_byte_b, 0);
  EXPECT_FALSE(edit.aux_text.has_value());
  EXPECT_EQ(edit.state, EditState::Idle);
  EXPECT_EQ(edit.aux_byte_c, 0);
  EXPECT_FALSE(edit.error.has_value());
}

using Operation = void (AppState::*)(std::string_view);

// One row for each operation under test: how to call it and what it must leave behind.
struct OperationCase {
  const char* name;
  Operation apply;
  EditState state_after;
  // True only for mark_saving: an earlier error stays in the record while the new save is under
  // way.
  bool keeps_error;
};

const OperationCase operation_cases[] = {
    {"begin_note_edit", &AppState::begin_note_edit, EditState::EditingNote, false},
    {"mark_saving", &AppState::mark_saving, EditState::Saving, true},
    {"mark_save_complete", &AppState::mark_save_complete, EditState::Idle, false},
};

TEST(EditOperationsTest, UnknownRecipientGetsDefaultRecordInNewState) {
  for (const OperationCase& op : operation_cases) {
    SCOPED_TRACE(op.name);
    AppState app;
    (app.*op.apply)("r-1");
    ASSERT_EQ(app.recipient_edits.size(), 1u);
    auto found = app.recipient_edits.find("r-1");
    ASSERT_NE(found, app.recipient_edits.end());
    // Starts from the default record and changes the state alone, so any other member the
    // operation touched makes the comparison fail.
    RecipientEdit expected;
    expected.state = op.state_after;
    EXPECT_EQ(found->second, expected);
  }
}

// The stored bytes 7, 8 and 9 differ from the defaults 2, 0 and 0, so an operation that replaced
// the record instead of updating it would be noticed.
TEST(EditOperationsTest, ExistingRecordKeepsOtherMembersAndErrorOnlyWhereStated) {
  for (const OperationCase& op : operation_cases) {
    SCOPED_TRACE(op.name);
    AppState app;
    RecipientEdit stored;
    stored.aux_byte_a = 7;
    stored.aux_byte_b = 8;
    stored.aux_text = "aux";
    stored.state = EditState::SaveError;
    stored.aux_byte_c = 9;
    stored.error = "disk full";
    app.recipient_edits.emplace("r-1", stored);

    (app.*op.apply)("r-1");

    // The map holds its own copy, so stored still has the values from before the call.
    RecipientEdit expected = stored;
    expected.state = op.state_after;
    if (!op.keeps_error) expected.error.reset();
    ASSERT_EQ(app.recipient_edits.size(), 1u);
    EXPECT_EQ(app.recipient_edits.at("r-1"), expected);
  }
}

// Neither case nor surrounding spaces are normalised: "r-1", "R-1" and "r-1 " become three
// records, each with the state of its own call.
TEST(EditOperationsTest, RecipientIdsAreComparedExactly) {
  AppState app;
  app.begin_note_edit("r-1");
  app.mark_saving("R-1");
  app.mark_save_complete("r-1 ");

  EXPECT_EQ(app.recipient_edits.size(), 3u);
  EXPECT_EQ(app.recipient_edits.at("r-1").state, EditState::EditingNote);
  EXPECT_EQ(app.recipient_edits.at("R-1").state, EditState::Saving);
  EXPECT_EQ(app.recipient_edits.at("r-1 ").state, EditState::Idle);
  EXPECT_FALSE(app.recipient_edits.contains("r-2"));
}

TEST(EditOperationsTest, RepeatedUseOfOneIdKeepsOneRecord) {
  AppState app;
  app.begin_note_edit("r-1");
  app.begin_note_edit("r-1");
  EXPECT_EQ(app.recipient_edits.size(), 1u);
}

TEST(EditOperationsTest, SuccessfulSaveRoundTripEndsIdleWithoutError) {
  AppState app;
  // Indexing the map creates a default record, which then gets an error for begin_note_edit to
  // clear.
  app.recipient_edits["r-1"].error = "earlier failure";
  app.begin_note_edit("r-1");
  EXPECT_EQ(app.recipient_edits.at("r-1").state, EditState::EditingNote);
  EXPECT_FALSE(app.recipient_edits.at("r-1").error.has_value());
  app.mark_saving("r-1");
  EXPECT_EQ(app.recipient_edits.at("r-1").state, EditState::Saving);
  app.mark_save_complete("r-1");
  // The finished record stays in the map with default values; it is not erased.
  EXPECT_EQ(app.recipient_edits.at("r-1"), RecipientEdit{});
}

TEST(AppStateTest, FreshStateHoldsDefaults) {
  const AppState app;
  EXPECT_TRUE(app.recipient_edits.empty());

  EXPECT_EQ(app.section_group.flag, 0);
  EXPECT_FALSE(app.section_group.optional_duration.has_value());
  for (const Section& section : app.section_group.sections) {
    EXPECT_EQ(section.text, "");
    EXPECT_TRUE(section.first_set.empty());
    EXPECT_TRUE(section.second_set.empty());
    EXPECT_EQ(section.code, 2);
    EXPECT_FALSE(section.optional_text.has_value());
    EXPECT_EQ(section.flag, 0);
    // Comparing with the first section also covers members that the checks above do not name.
    EXPECT_EQ(section, app.section_group.sections[0]);
  }

  EXPECT_TRUE(app.path_group.text_table.empty());
  EXPECT_FALSE(app.path_group.optional_path.has_value());
}

// Guards against shared storage in both directions: a change to either state must not appear in
// the other, even under the same id.
TEST(AppStateTest, TwoStatesAreIndependent) {
  AppState first;
  AppState second;
  first.begin_note_edit("r-1");
  EXPECT_TRUE(second.recipient_edits.empty());
  second.mark_saving("r-1");
  EXPECT_EQ(first.recipient_edits.at("r-1").state, EditState::EditingNote);
}

}  // namespace
}  // namespace dashboard
