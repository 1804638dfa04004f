/*
 * Checks that dispatch() turns a dashboard command into exactly one client call and folds the
 * client's answer into an outcome. FakeClient stands in for the real client: its overrides log the
 * operation and its arguments in calls, then answer with success or with the error text a test set
 * beforehand. Each test gives every command a fresh fake, so the log holds that command alone, and
 * then compares the log or the outcome's success, error and conflict with what is expected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/dispatch.hpp"

namespace dashboard {
namespace {

using Argument = std::optional<std::string>;

struct Call {
  std::string operation;
  // In call order. An absent optional is std::nullopt, which compares unequal to an empty string,
  // so the two cannot be confused.
  std::vector<Argument> arguments;

  bool operator==(const Call&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Present texts are quoted and absent ones are not, so "" and nothing look different.
void PrintTo(const Call& call, std::ostream* os) {
  *os << call.operation << "(";
  for (const Argument& a : call.arguments) *os << (a ? "\"" + *a + "\"" : "nothing") << ", ";
  *os << ")";
}

// Records every call with its arguments and answers with a fixed result.
class FakeClient final : public DashboardClient {
 public:
  std::optional<std::string> error;       // returned by every command operation when set
  std::string details_text = "receipt-42";  // submit_details' success text
  // Mutable because the client's operations are const and still have to log.
  mutable std::vector<Call> calls;

  ClientResult<std::string> submit_details(std::string_view first_text, std::string_view second_text,
                                           std::optional<std::string_view> first_optional_text,
                                           std::optional<std::string_view> second_optional_text) const override {
    // Logged before the error check, so a call that fails is still counted.
    record("submit_details", {own(first_text), own(second_text), own(first_optional_text),
                              own(second_optional_text)});
    if (error) return ClientError{*error};
    return details_text;
  }
  ClientResult<NoValue> submit_value(std::string_view value) const override {
    record("submit_value", {own(value)});
    return unit_result();
  }
  ClientResult<NoValue> submit_pair(std::string_view first_text, std::string_view second_text) const override {
    record("submit_pair", {own(first_text), own(second_text)});
    return unit_result();
  }
  ClientResult<NoValue> save_note(std::string_view package_id, std::string_view note) const override {
    record("save_note", {own(package_id), own(note)});
    return unit_result();
  }
  // None of the expected calls names this operation. It is logged all the same, so that a stray
  // lookup during dispatch would show as an extra call.
  std::optional<RecipientSummary> recipient_summary(std::string_view recipient_id) const override {
    record("recipient_summary", {own(recipient_id)});
    return std::nullopt;
  }

 private:
  // Copies the text, since the views may point into a command that is gone when the log is
  // compared. A plain string_view converts to the optional, so required and optional parameters
  // share this helper.
  static Argument own(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
  }
  void record(std::string operation, std::vector<Argument> arguments) const {
    calls.push_back({std::move(operation), std::move(arguments)});
  }
  ClientResult<NoValue> unit_result() const {
    if (error) return ClientError{*error};
    return NoValue{};
  }
};

// One command of every variant, each with distinct field texts.
std::vector<DashboardCommand> one_of_each_command() {
  return {
      SubmitDetails{"subject-1", "first", "second", "opt-1", "opt-2"},
      SubmitValue{"subject-2", "value"},
      SubmitPair{"left", "right"},
      SaveNote{"r-1", "pkg-1", "Important delivery note"},
  };
}

// The first field of SubmitDetails, SubmitValue and SaveNote ("subject-1", "subject-2", "r-1") is
// missing from the expected arguments: the client must not receive it.
TEST(DispatchTest, ForwardsExactlyTheNamedFieldsInOneCall) {
  struct Case {
    const char* label;
    DashboardCommand command;
    Call expected;
  };
  const Case cases[] = {
      {"details, optionals present", SubmitDetails{"subject-1", "first", "second", "opt-1", "opt-2"},
       {"submit_details", {"first", "second", "opt-1", "opt-2"}}},
      {"details, optionals absent", SubmitDetails{"subject-1", "first", "second", std::nullopt, std::nullopt},
       {"submit_details", {"first", "second", std::nullopt, std::nullopt}}},
      {"details, optionals empty but present", SubmitDetails{"subject-1", "", "", "", std::nullopt},
       {"submit_details", {"", "", "", std::nullopt}}},
      {"value", SubmitValue{"subject-2", "value"}, {"submit_value", {"value"}}},
      {"pair", SubmitPair{"left", "right"}, {"submit_pair", {"left", "right"}}},
      {"note", SaveNote{"r-1", "pkg-1", "Important delivery note"},
       {"save_note", {"pkg-1", "Important delivery note"}}},
      {"note with quotes and line feed", SaveNote{"r-1", "pkg-1", " \"two\"\nlines "},
       {"save_note", {"pkg-1", " \"two\"\nlines "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClient client;
    dispatch(client, c.command);
    // Comparing the whole log also catches a missing or a second call.
    EXPECT_EQ(client.calls, std::vector<Call>{c.expected});
  }
}

TEST(DispatchTest, SuccessOfEveryCommandHasNoErrorAndNoConflict) {
  // The loop keeps the returned vector alive, and the non-const reference lets each command be
  // moved out of it.
  for (DashboardCommand& command : one_of_each_command()) {
    SCOPED_TRACE(command.index());
    FakeClient client;
    const DispatchOutcome outcome = dispatch(client, std::move(command));
    EXPECT_TRUE(outcome.success);
    EXPECT_FALSE(outcome.error.has_value()) << "submit_details' success text must not be kept";
    EXPECT_FALSE(outcome.conflict);
  }
}

// The search is case-sensitive and ignores word borders: "deconflicted twice" counts because it
// contains "conflict", while "Conflict detected" does not.
TEST(DispatchTest, ErrorTextIsCopiedAndConflictIsTheLowerCaseSubstring) {
  struct Case {
    std::string error;
    bool conflict;
  };
  const Case cases[] = {
      {"save rejected: edit conflict with another session", true},
      {"conflict", true},
      {"deconflicted twice", true},
      {"Conflict detected", false},
      {"CONFLICT", false},
      {"conflic t", false},
      {"network unreachable", false},
      {"", false},
  };
  for (const Case& c : cases) {
    for (DashboardCommand& command : one_of_each_command()) {
      SCOPED_TRACE("\"" + c.error + "\" via command " + std::to_string(command.index()));
      FakeClient client;
      client.error = c.error;
      const DispatchOutcome outcome = dispatch(client, std::move(command));
      EXPECT_FALSE(outcome.success);
      // The empty error text matters here: the outcome must hold a present, empty string, not an
      // absent one, and still count as a failure.
      EXPECT_EQ(outcome.error, c.error);
      EXPECT_EQ(outcome.conflict, c.conflict);
    }
  }
}

}  // namespace
}  // namespace dashboard
