// The command line with the settings it reads. The input is a list of
// NUL-separated pieces: "$NAME=value" sets an environment variable, any
// other piece is the next argument (the first one the program name). Every
// input ends in exactly one outcome (help, an error, or run options), or
// in the fatal error that malformed settings raise.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/environment.hpp"
#include "core/fatal.hpp"
#include "fuzz_support.hpp"

namespace {

struct Input {
  std::vector<std::string> arguments;
  std::map<std::string, std::string, std::less<>> settings;
};

Input split(std::string_view bytes) {
  Input input;
  while (true) {
    const std::size_t end = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (piece.starts_with('$') && equals != std::string_view::npos) {
      input.settings[std::string(piece.substr(1, equals - 1))] = std::string(piece.substr(equals + 1));
    } else {
      input.arguments.emplace_back(piece);
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return input;
}

bool opens_preview(const scenario::RunOptions& o) {
  return o.format == scenario::OutputFormat::Json || o.format == scenario::OutputFormat::Junit || o.fail_fast ||
         o.exclude_should_panic || o.force_run_in_process || o.time_options || o.shuffle || o.shuffle_seed;
}

// Settings that only a run's options read, and that may hold a bad value.
bool may_be_fatal(const Input& input) {
  for (const std::string_view name : {scenario::kShuffleSeedVar, scenario::kTimeUnitVar,
                                      scenario::kTimeIntegrationVar, scenario::kTimeDoctestVar})
    if (input.settings.contains(name)) return true;
  return false;
}

struct Result {
  std::size_t outcome = std::variant_npos;  // index into ParseOutcome
  std::string error;
  bool fatal = false;
};

Result parse(const Input& input, const scenario::Environment& env) {
  Result result;
  const fuzz::Silenced quiet;
  try {
    const scenario::ParseOutcome outcome = scenario::parse_command_line(input.arguments, env);
    FUZZ_REQUIRE(!outcome.valueless_by_exception());
    result.outcome = outcome.index();
    if (const auto* error = std::get_if<scenario::ParseError>(&outcome)) {
      FUZZ_REQUIRE(!error->message.empty());
      result.error = error->message;
    }
    if (const auto* options = std::get_if<scenario::RunOptions>(&outcome)) {
      FUZZ_REQUIRE(!options->test_threads || *options->test_threads > 0);
      FUZZ_REQUIRE(!opens_preview(*options) || env(scenario::kBootstrapVar));
      FUZZ_REQUIRE(!options->panic_abort);
    }
  } catch (const scenario::FatalError&) {
    result.fatal = true;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const scenario::Environment env = fuzz::fake_environment(input.settings);
  const Result first = parse(input, env);
  FUZZ_REQUIRE(first.fatal != (first.outcome != std::variant_npos));
  FUZZ_REQUIRE(!first.fatal || may_be_fatal(input));
  const Result again = parse(input, env);
  FUZZ_REQUIRE(again.outcome == first.outcome && again.fatal == first.fatal);
  FUZZ_REQUIRE_EQ(again.error, first.error);
  return 0;
}
