#pragma once
// Per-recipient edit records and the states an edit moves through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dashboard {

enum class EditState : std::uint8_t {
  Idle = 0,
  EditingNote = 1,
  EditingItems = 2,
  Saving = 3,
  SaveError = 4,
};

// The state's name, as failure messages show it.
std::string_view to_text(EditState state);

struct RecipientEdit {
  // The aux members are reserved: nothing reads or writes them yet.
  std::uint8_t aux_byte_a = 2;
  std::uint8_t aux_byte_b = 0;
  std::optional<std::string> aux_text;
  EditState state = EditState::Idle;
  std::uint8_t aux_byte_c = 0;
  std::optional<std::string> error;

  bool operator==(const RecipientEdit&) const = default;
};

}  // namespace dashboard
