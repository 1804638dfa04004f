/*
 * Reads the runner's settings from environment variables and turns them into numbers, time
 * thresholds, paths and filters. Lookups go through an Environment callable, so a caller can
 * supply its own source in place of process_environment. Malformed numeric settings end the run
 * through fatal_error, while parse_u64 itself returns an error so that the command line can report
 * it. It also appends warnings to a file and decides on colour.
 */
#include "cli/environment.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <thread>

#include "core/fatal.hpp"
#include "core/fd_write.hpp"
#include "text/utf8.hpp"

namespace scenario {

namespace {

// A value that is not valid UTF-8 is treated as unset. The name is copied first because getenv
// needs a terminated string, which a view does not promise.
std::optional<std::string> read_process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Saturates instead of overflowing the nanosecond count.
Duration milliseconds_to_duration(std::uint64_t ms) {
  constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count());
  if (ms > max_ms) return Duration::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// Relies on fatal_error not returning, as there is no value to give back after it.
std::uint64_t parse_threshold_part(std::string_view variable, std::string_view part) {
  const auto parsed = parse_u64(part);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  fatal_error("Duration value in variable " + std::string(variable) + " is expected to be a number, but got " +
              std::string(part));
}

// Counts the processors this process may run on, which can be fewer than the machine has. If the
// mask cannot be read, hardware_concurrency stands in; it may return 0, which default_worker_count
// turns into 1.
std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

const Environment& process_environment() {
  static const Environment env = read_process_variable;
  return env;
}

// Accepts decimal digits with one optional leading plus. Empty text gives Empty, while a lone
// plus, a minus or a space gives InvalidDigit.
std::variant<std::uint64_t, NumberError> parse_u64(std::string_view text) {
  if (text.empty()) return NumberError::Empty;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return NumberError::InvalidDigit;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a further digit 5
    // still fits and gives the maximum, while 6 lowers the bound by one and is TooLarge.
    if (value > (max - digit) / 10) return NumberError::TooLarge;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view describe(NumberError e) {
  switch (e) {
    case NumberError::Empty:
      return "cannot parse integer from empty string";
    case NumberError::InvalidDigit:
      return "invalid digit found in string";
    case NumberError::TooLarge:
      return "number too large to fit in target type";
  }
  return {};
}

// Reads "500,2000" as a warn time of 500 ms and a critical time of 2000 ms; equal times are
// allowed. The split is at the first comma, so a third number lands in the second part and fails
// as a non-number, as do spaces.
std::optional<TimeThreshold> read_threshold_setting(const Environment& env, std::string_view variable) {
  const auto value = env(variable);
  if (!value) return std::nullopt;
  const auto comma = value->find(',');
  if (comma == std::string::npos) {
    fatal_error("Duration variable " + std::string(variable) +
                " expected to have 2 numbers separated by comma, but got " + *value);
  }
  const std::string_view text = *value;
  const auto warn = parse_threshold_part(variable, text.substr(0, comma));
  const auto critical = parse_threshold_part(variable, text.substr(comma + 1));
  if (warn > critical) fatal_error("Test execution warn time should be less or equal to the critical time");
  return TimeThreshold{milliseconds_to_duration(warn), milliseconds_to_duration(critical)};
}

// A variable that is unset leaves the TimeOptions default for its kind in place.
TimeOptions read_time_options(const Environment& env, bool ensure_time) {
  TimeOptions options;
  options.ensure_time = ensure_time;
  if (auto t = read_threshold_setting(env, kTimeUnitVar)) options.unit = *t;
  if (auto t = read_threshold_setting(env, kTimeIntegrationVar)) options.integration = *t;
  if (auto t = read_threshold_setting(env, kTimeDoctestVar)) options.doctest = *t;
  return options;
}

TimeThreshold threshold_for(const TimeOptions& options, TestKind kind) {
  switch (kind) {
    case TestKind::Unit:
      return options.unit;
    case TestKind::Integration:
      return options.integration;
    case TestKind::Doctest:
      return options.doctest;
    case TestKind::Unknown:
      break;
  }
  return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

bool reuse_threads_setting(const Environment& env) {
  const std::optional<std::string> value = env(kReuseThreadsVar);
  return value && *value != "0";
}

// The result is at least 1. Zero or a count beyond size_t in the variable is fatal, not replaced
// by the processor count.
std::size_t default_worker_count(const Environment& env) {
  if (const auto value = env(kThreadsVar)) {
    const auto parsed = parse_u64(*value);
    const auto* count = std::get_if<std::uint64_t>(&parsed);
    if (count == nullptr || *count == 0 || *count > std::numeric_limits<std::size_t>::max()) {
      fatal_error(std::string(kThreadsVar).append(" is `").append(*value).append("`, should be a positive integer."));
    }
    return static_cast<std::size_t>(*count);
  }
  const auto processors = available_processors();
  return processors > 0 ? processors : 1;
}

// A variable set to an empty string counts as unset, so callers get either no path or a non-empty
// one.
std::optional<std::string> read_path_setting(const Environment& env, std::string_view variable) {
  auto path = env(variable);
  if (path && path->empty()) return std::nullopt;
  return path;
}

// Splits at commas and drops empty pieces: "a,,b" gives a and b. An empty filter would be
// contained in any name and so select everything.
std::vector<std::string> read_test_only_filters(const Environment& env) {
  std::vector<std::string> filters;
  const auto value = env(kTestOnlyVar);
  if (!value) return filters;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) filters.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return filters;
}

// Best effort: without a path, or if it cannot be resolved, the line is dropped without an error.
void note_warning(const Environment& env, std::string_view line) {
  const auto path = read_path_setting(env, kWarningsFileVar);
  if (!path) return;
  if (const IoResult<ReportPath> at = resolve_report_path(*path); at.ok()) append_warning(at.value(), line);
}

// Opens, appends one line and closes again, so no descriptor is kept between warnings. A failed
// open is ignored.
void append_warning(const ReportPath& at, std::string_view line) {
  const IoResult<int> fd = open_in_place(at, O_APPEND);
  if (!fd.ok()) return;
  (void)write_to_fd(fd.value(), std::string(line) + "\n");
  ::close(fd.value());
}

bool use_color(const RunOptions& options, bool stdout_is_terminal) {
  switch (options.color) {
    case ColorMode::Always:
      return true;
    case ColorMode::Never:
      return false;
    case ColorMode::Auto:
      break;
  }
  // Auto colours when output is captured and standard output is a terminal; with capture off it
  // stays plain.
  return !options.no_capture && stdout_is_terminal;
}

}  // namespace scenario
