// Time threshold settings ("WARN_MS,CRITICAL_MS"): a setting is either read
// exactly as a reference reads it or refused with a fatal error, never
// anything in between.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/environment.hpp"
#include "core/fatal.hpp"
#include "fuzz_support.hpp"

namespace {

// Each input becomes one setting: its first byte picks the variable and the rest is the value,
// read by the runner through a fake environment. The outcome is held against a reference parser
// that works in whole milliseconds and converts to nanoseconds last.
constexpr std::string_view kVariables[] = {scenario::kTimeUnitVar, scenario::kTimeIntegrationVar,
                                           scenario::kTimeDoctestVar};

std::optional<std::uint64_t> reference_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so the value stays below 2^64 before the next multiplication and
    // the 128-bit integer cannot wrap, however long the text.
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// Milliseconds as nanoseconds, the largest duration when they do not fit.
scenario::Duration reference_duration(std::uint64_t ms) {
  constexpr std::uint64_t per_ms = 1'000'000;
  // Dividing first keeps the product in range: 9223372036854 ms still converts, 9223372036855 ms
  // becomes the maximum.
  if (ms > static_cast<std::uint64_t>(INT64_MAX) / per_ms) return scenario::Duration::max();
  return scenario::Duration(static_cast<std::int64_t>(ms * per_ms));
}

// Absent: the setting is refused.
std::optional<scenario::TimeThreshold> reference_threshold(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto warn = reference_number(value.substr(0, comma));
  // Only the first comma splits, so "1,2,3" leaves "2,3" here, which is refused as a non-digit.
  const auto critical = reference_number(value.substr(comma + 1));
  // Compared before conversion, so a reversed pair is refused even when both would become the
  // maximum duration. Equal values pass.
  if (!warn || !critical || *warn > *critical) return std::nullopt;
  return scenario::TimeThreshold{reference_duration(*warn), reference_duration(*critical)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view variable = kVariables[data[0] % std::size(kVariables)];
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto env = fuzz::fake_environment({{std::string(variable), value}});

  std::optional<scenario::TimeThreshold> read;
  bool refused = false;
  {
    const fuzz::Silenced quiet;
    try {
      read = scenario::read_threshold_setting(env, variable);
    } catch (const scenario::FatalError&) {
      refused = true;
    }
  }
  // Must precede the reference, which would refuse these bytes as non-digits and so expect a fatal
  // error.
  if (!fuzz::is_well_formed(value)) {
    FUZZ_REQUIRE(!refused && !read);
    return 0;
  }
  const auto expected = reference_threshold(value);
  FUZZ_REQUIRE(refused == !expected.has_value());
  if (expected) {
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(read->warn == expected->warn && read->critical == expected->critical);
    FUZZ_REQUIRE(read->warn <= read->critical);
  }
  return 0;
}
