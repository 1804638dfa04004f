/*
 * Turns a command into a client call and folds the answer into a DispatchOutcome. std::visit picks
 * the CallClient overload for the command held, and outcome_of reduces either result type to the
 * same three fields. The subject_id and recipient_id members go no further than the command.
 */
#include "dashboard/dispatch.hpp"

#include <string_view>
#include <utility>

namespace dashboard {

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  // The view points into the command's own string, which dispatch holds by value until the client
  // call has returned.
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Case matters: only the lower-case word marks a conflict.
bool names_conflict(std::string_view error_text) {
  return error_text.find("conflict") != std::string_view::npos;
}

template <class T>
DispatchOutcome outcome_of(ClientResult<T> result) {
  auto* failure = std::get_if<ClientError>(&result);
  if (!failure) return {.success = true, .error = std::nullopt, .conflict = false};
  // This search must come before the return, which moves the text out of the failure.
  const bool conflict = names_conflict(failure->text);
  return {.success = false, .error = std::move(failure->text), .conflict = conflict};
}

struct CallClient {
  const DashboardClient& client;

  DispatchOutcome operator()(const SubmitDetails& c) const {
    return outcome_of(client.submit_details(c.first_text, c.second_text, view_of(c.first_optional_text),
                                            view_of(c.second_optional_text)));
  }
  DispatchOutcome operator()(const SubmitValue& c) const { return outcome_of(client.submit_value(c.value)); }
  DispatchOutcome operator()(const SubmitPair& c) const {
    return outcome_of(client.submit_pair(c.first_text, c.second_text));
  }
  DispatchOutcome operator()(const SaveNote& c) const { return outcome_of(client.save_note(c.package_id, c.note)); }
};

}  // namespace

DispatchOutcome dispatch(const DashboardClient& client, DashboardCommand command) {
  return std::visit(CallClient{client}, command);
}

}  // namespace dashboard
