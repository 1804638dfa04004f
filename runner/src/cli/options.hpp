#pragma once
// The parsed settings of one program run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/io_result.hpp"
#include "core/outcome.hpp"
#include "scenario/descriptor.hpp"

namespace scenario {

enum class IgnoredMode { Include, Exclude, Only };
enum class ColorMode { Auto, Always, Never };
enum class OutputFormat { Pretty, Terse, Json, Junit };

struct TimeThreshold {
  Duration warn{};
  Duration critical{};
};

struct TimeOptions {
  bool ensure_time = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doctest{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
};

// Unknown kinds get a fixed 60 s / 120 s that no setting changes.
TimeThreshold threshold_for(const TimeOptions& options, TestKind kind);
inline bool is_warn_level(Duration t, const TimeThreshold& th) { return t >= th.warn; }
inline bool is_critical_level(Duration t, const TimeThreshold& th) { return t >= th.critical; }

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  bool force_run_in_process = false;
  bool exclude_should_panic = false;
  IgnoredMode ignored_mode = IgnoredMode::Exclude;
  bool run_tests = true;
  bool bench = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  ColorMode color = ColorMode::Auto;
  OutputFormat format = OutputFormat::Pretty;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> test_threads;
  std::vector<std::string> skip;
  std::optional<TimeOptions> time_options;
  bool fail_fast = false;
  bool show_output = false;
  bool panic_abort = false;
  // Workers run one scenario after another instead of one thread per
  // scenario: the embedding caller's choice, else SCENARIO_REUSE_THREADS,
  // read when the run starts.
  std::optional<bool> reuse_threads;
};

// The help was printed; `write_error` holds the error when that failed.
struct HelpShown {
  IoStatus write_error;
};
struct ParseError {
  std::string message;
};
using ParseOutcome = std::variant<HelpShown, ParseError, RunOptions>;

}  // namespace scenario
