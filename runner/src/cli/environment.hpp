#pragma once
// Environment settings, read through one accessor so that parsing can be
// tested with a table of settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/options.hpp"

namespace scenario {

// The value of a variable, absent when unset or when its value is not valid
// UTF-8 text.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
const Environment& process_environment();

inline constexpr std::string_view kBootstrapVar = "SCENARIO_BOOTSTRAP";
inline constexpr std::string_view kNoCaptureVar = "SCENARIO_NOCAPTURE";
inline constexpr std::string_view kShuffleVar = "SCENARIO_SHUFFLE";
inline constexpr std::string_view kShuffleSeedVar = "SCENARIO_SHUFFLE_SEED";
inline constexpr std::string_view kThreadsVar = "SCENARIO_THREADS";
inline constexpr std::string_view kTimeUnitVar = "SCENARIO_TIME_UNIT";
inline constexpr std::string_view kTimeIntegrationVar = "SCENARIO_TIME_INTEGRATION";
inline constexpr std::string_view kTimeDoctestVar = "SCENARIO_TIME_DOCTEST";
inline constexpr std::string_view kBacktraceVar = "SCENARIO_BACKTRACE";
inline constexpr std::string_view kMinStackVar = "SCENARIO_MIN_STACK";
inline constexpr std::string_view kReuseThreadsVar = "SCENARIO_REUSE_THREADS";

// The one-word name of the development channel in gate messages and help.
inline constexpr std::string_view kChannel = "preview";

// Unsigned 64-bit decimal: one optional leading "+", digits only.
enum class NumberError { Empty, InvalidDigit, TooLarge };
std::variant<std::uint64_t, NumberError> parse_u64(std::string_view text);
std::string_view describe(NumberError e);

// Fatal errors of settings end the process with the failure report on
// standard error and status 101; these never return on a bad value.
std::optional<TimeThreshold> read_threshold_setting(const Environment& env, std::string_view variable);
TimeOptions read_time_options(const Environment& env, bool ensure_time);
std::size_t default_worker_count(const Environment& env);
// SCENARIO_REUSE_THREADS set to anything but "0".
bool reuse_threads_setting(const Environment& env);

// Whether the console report forms colour their output.
bool use_color(const RunOptions& options, bool stdout_is_terminal);

}  // namespace scenario
