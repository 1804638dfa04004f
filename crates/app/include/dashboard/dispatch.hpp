#pragma once
// Commands the dashboard sends to its client, and what came of them.

#include <optional>
#include <string>
#include <variant>

#include "dashboard/client.hpp"

namespace dashboard {

struct SubmitDetails {
  std::string subject_id;
  std::string first_text;
  std::string second_text;
  std::optional<std::string> first_optional_text;
  std::optional<std::string> second_optional_text;
};

struct SubmitValue {
  std::string subject_id;
  std::string value;
};

struct SubmitPair {
  std::string first_text;
  std::string second_text;
};

struct SaveNote {
  std::string recipient_id;
  std::string package_id;
  std::string note;
};

using DashboardCommand = std::variant<SubmitDetails, SubmitValue, SubmitPair, SaveNote>;

struct DispatchOutcome {
  bool success = false;
  std::optional<std::string> error;  // the client's text, verbatim
  bool conflict = false;             // the error text contains "conflict"

  bool operator==(const DispatchOutcome&) const = default;
};

// Makes exactly one client call for the command; client errors come back in
// the outcome, never as exceptions.
DispatchOutcome dispatch(const DashboardClient& client, DashboardCommand command);

}  // namespace dashboard
