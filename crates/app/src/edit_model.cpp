/*
 * Names the edit states and moves a recipient's record in recipient_edits between them. No
 * transition checks the state it leaves, so the order of begin, saving and complete is the
 * caller's to keep.
 */
#include "dashboard/edit_model.hpp"

#include "dashboard/app_state.hpp"

namespace dashboard {

std::string_view to_text(EditState state) {
  switch (state) {
    case EditState::Idle: return "Idle";
    case EditState::EditingNote: return "EditingNote";
    case EditState::EditingItems: return "EditingItems";
    case EditState::Saving: return "Saving";
    case EditState::SaveError: return "SaveError";
  }
  return "EditState(?)";
}

namespace {
RecipientEdit& get_or_create(std::unordered_map<std::string, RecipientEdit>& edits, std::string_view recipient_id) {
  // try_emplace leaves an existing record untouched; a new one starts Idle with no error.
  return edits.try_emplace(std::string(recipient_id)).first->second;
}
}  // namespace

void AppState::begin_note_edit(std::string_view recipient_id) {
  RecipientEdit& edit = get_or_create(recipient_edits, recipient_id);
  edit.state = EditState::EditingNote;
  edit.error.reset();
}

void AppState::mark_saving(std::string_view recipient_id) {
  // Only the state changes here; an error already on the record stays.
  get_or_create(recipient_edits, recipient_id).state = EditState::Saving;
}

void AppState::mark_save_complete(std::string_view recipient_id) {
  RecipientEdit& edit = get_or_create(recipient_edits, recipient_id);
  edit.state = EditState::Idle;
  edit.error.reset();
}

}  // namespace dashboard
