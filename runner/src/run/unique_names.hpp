#pragma once
// A registry must name each entry once: filters, reports and CTest address
// scenarios by name alone.

#include <optional>
#include <span>
#include <string_view>

#include "scenario/descriptor.hpp"

namespace scenario {

// A name that two entries share, if any. Linear on a registry in name order
// (as the markers' registry is); any other order costs a sort of the names.
std::optional<std::string_view> repeated_name(std::span<const RegisteredScenario> entries);

}  // namespace scenario
