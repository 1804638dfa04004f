#pragma once
// Everything the dashboard keeps between user actions. Only the edit table is
// in use; the other members hold their defaults until a feature needs them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "dashboard/edit_model.hpp"

namespace dashboard {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1'000'000'000

  bool operator==(const Duration&) const = default;
};

struct Section {
  std::string text;
  std::unordered_set<std::string> first_set;
  std::unordered_set<std::string> second_set;
  std::uint8_t code = 2;
  std::optional<std::string> optional_text;
  std::uint8_t flag = 0;

  bool operator==(const Section&) const = default;
};

struct SectionGroup {
  std::uint8_t flag = 0;
  std::array<Section, 4> sections{};
  std::optional<Duration> optional_duration;
};

struct TextTableValue {
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  bool operator==(const TextTableValue&) const = default;
};
static_assert(sizeof(TextTableValue) == 16 && std::is_trivially_copyable_v<TextTableValue>);

struct PathGroup {
  std::unordered_map<std::string, TextTableValue> text_table;
  std::optional<std::filesystem::path> optional_path;
};

struct AppState {
  std::unordered_map<std::string, RecipientEdit> recipient_edits;
  SectionGroup section_group;
  PathGroup path_group;

  // Each creates the recipient's edit record on first use.
  void begin_note_edit(std::string_view recipient_id);
  void mark_saving(std::string_view recipient_id);  // keeps the error text
  void mark_save_complete(std::string_view recipient_id);
};

}  // namespace dashboard
