#pragma once
// A client for the scenarios: every command succeeds, save_note calls are
// remembered, and recipient_summary answers from one canned summary.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/client.hpp"
#include "scenario/cell.hpp"

namespace dashboard::testing {

struct SaveNoteCall {
  std::string package_id;
  std::string note;
};

class RecordingClient final : public DashboardClient {
 public:
  RecordingClient() = default;
  explicit RecordingClient(RecipientSummary canned) : summary(std::optional<RecipientSummary>(std::move(canned))) {}

  ClientResult<std::string> submit_details(std::string_view, std::string_view, std::optional<std::string_view>,
                                           std::optional<std::string_view>) const override {
    return std::string();
  }
  ClientResult<NoValue> submit_value(std::string_view) const override { return NoValue{}; }
  ClientResult<NoValue> submit_pair(std::string_view, std::string_view) const override { return NoValue{}; }

  ClientResult<NoValue> save_note(std::string_view package_id, std::string_view note) const override {
    auto calls = save_note_calls.update();
    calls->push_back(SaveNoteCall{std::string(package_id), std::string(note)});
    return NoValue{};
  }

  std::optional<RecipientSummary> recipient_summary(std::string_view recipient_id) const override {
    auto stored = summary.read();
    if (!stored->has_value() || (*stored)->recipient_id != recipient_id) return std::nullopt;
    return **stored;
  }

  // Recording happens inside const operations, hence mutable; the summary is
  // fixed once the client is built.
  mutable scenario::ExclusiveCell<std::vector<SaveNoteCall>> save_note_calls;
  scenario::ExclusiveCell<std::optional<RecipientSummary>> summary;
};

}  // namespace dashboard::testing
