#pragma once
// Environment settings, read through one accessor so that parsing can be
// tested with a table of settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.hpp"
#include "core/report_path.hpp"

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
// Bazel's test protocol (more of it in run/sharding.hpp).
inline constexpr std::string_view kTestOnlyVar = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view kWarningsFileVar = "TEST_WARNINGS_OUTPUT_FILE";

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

// A variable that names a file or folder; set to the empty text it names
// none.
std::optional<std::string> read_path_setting(const Environment& env, std::string_view variable);

// The name filters of `bazel test --test_filter`: the variable's value split
// at its commas, empty pieces left out; none when unset.
std::vector<std::string> read_test_only_filters(const Environment& env);

// Appends a warning line to the file the warnings variable names, if any. A
// warning never fails the run, so neither does a file that cannot be written.
void note_warning(const Environment& env, std::string_view line);
void append_warning(const ReportPath& at, std::string_view line);

// Whether the console report forms colour their output.
bool use_color(const RunOptions& options, bool stdout_is_terminal);

}  // namespace scenario
