// The first non-fatal failure of the scenario that runs on this thread.

#include <optional>
#include <string>

#include "scenario/check.hpp"

namespace scenario::detail {
namespace {
thread_local std::optional<std::string> t_deferred_failure;
}  // namespace

void note_deferred_failure(std::string message) {
  if (!t_deferred_failure) t_deferred_failure = std::move(message);
}

std::optional<std::string> take_deferred_failure() { return std::exchange(t_deferred_failure, std::nullopt); }

}  // namespace scenario::detail
