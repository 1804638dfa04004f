/*
 * Turns the runner's argument list into RunOptions, an error or a printed help text.
 * ArgumentScanner splits the arguments into Matches by looking names up in one static option
 * table, and OptionsBuilder then checks those matches step by step, filling gaps from environment
 * variables. The same table feeds the help text and argument_use, which classifies a single
 * argument without parsing the rest. Table rows and Opt values are tied by position, so they have
 * to change together. Within the builder the gate step must come first, because later steps read
 * the open_ flag it sets.
 */
#include "cli/command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/fatal.hpp"
#include "core/fd_write.hpp"

namespace scenario {

namespace {

// None refuses an attached value, Value takes one and may appear once, and Repeated takes one at
// each appearance. check_repeats enforces the once rule for both None and Value.
enum class ArgKind { None, Value, Repeated };

// One row of the table. The name and hint views point at string literals, so they stay valid for
// the whole run, while help owns its strings because some lines are put together at run time.
struct OptionSpec {
  std::string_view long_name;  // empty when the option has only a letter
  std::string_view short_name;  // empty or one letter
  ArgKind arg = ArgKind::None;
  std::string_view hint;
  std::vector<std::string> help;
};

// Positions in the option table; the help lists the options in this order.
enum Opt : std::size_t {
  kIncludeIgnored,
  kIgnored,
  kForceRunInProcess,
  kExcludeShouldPanic,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kUnstable,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  // Rows from here on are accepted but left out of the help, since help_text stops at this count.
  // kNocaptureHidden takes the same number, 23, and kOptionCount becomes 24. A new visible option
  // goes above this line and a hidden one after it, with its table row at the matching place.
  kListedCount,
  kNocaptureHidden = kListedCount,
  kOptionCount,
};

// Builds the line from the same constants that read_time_options looks up, so the help follows a
// renamed variable. The sentence continues in doctest_variable_line, which has to come next in a
// help list.
std::string threshold_variables_line() {
  return "`" + std::string(kTimeUnitVar) + "`, `" + std::string(kTimeIntegrationVar) + "` and";
}

std::string doctest_variable_line() { return "`" + std::string(kTimeDoctestVar) + "` environment variables."; }

// The rows must stand in the order of Opt: Matches::values is indexed by the position found here,
// and the builder reads it by Opt name. A row out of place would credit one option's values to
// another.
std::vector<OptionSpec> build_option_table() {
  using enum ArgKind;
  return {
      {"include-ignored", "", None, "", {"Run ignored and not ignored tests"}},
      {"ignored", "", None, "", {"Run only ignored tests"}},
      {"force-run-in-process", "", None, "", {"Forces tests to run in-process when panic=abort"}},
      {"exclude-should-panic", "", None, "", {"Excludes tests marked as should_panic"}},
      {"test", "", None, "", {"Run tests and not benchmarks"}},
      {"bench", "", None, "", {"Run benchmarks instead of tests"}},
      {"list", "", None, "", {"List all tests and benchmarks"}},
      {"fail-fast", "", None, "", {"Don't start new tests after the first failure"}},
      {"help", "h", None, "", {"Display this message"}},
      {"logfile", "", Value, "PATH", {"Write logs to the specified file (deprecated)"}},
      {"no-capture", "", None, "", {"don't capture stdout/stderr of each task, allow printing directly"}},
      {"test-threads", "", Value, "n_threads", {"Number of threads used for running tests in parallel"}},
      {"skip",
       "",
       Repeated,
       "FILTER",
       {"Skip tests whose names contain FILTER (this flag can be used multiple times)"}},
      {"quiet", "q", None, "", {"Display one character per test instead of one line. Alias to --format=terse"}},
      {"exact", "", None, "", {"Exactly match filters rather than by substring"}},
      {"color",
       "",
       Value,
       "auto|always|never",
       {"Configure coloring of output:",
        "auto   = colorize if stdout is a tty and tests are run on serially (default);",
        "always = always colorize output;", "never  = never colorize output;"}},
      {"format",
       "",
       Value,
       "pretty|terse|json|junit",
       {"Configure formatting of output:", "pretty = Print verbose output;",
        "terse  = Display one character per test;", "json   = Output a json document;",
        "junit  = Output a JUnit document"}},
      {"show-output", "", None, "", {"Show captured stdout of successful tests"}},
      {"",
       "Z",
       Value,
       "unstable-options",
       {"Enable " + std::string(kChannel) + "-only flags:",
        "unstable-options = Allow use of experimental features"}},
      {"report-time",
       "",
       None,
       "",
       {"Show execution time of each test.", "", "Threshold values for colorized output can be configured via",
        threshold_variables_line(), doctest_variable_line(), "",
        "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
        "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time",
        "is 0.5 seconds, and the critical time is 2 seconds.", "", "Not available for --format=terse"}},
      {"ensure-time",
       "",
       None,
       "",
       {"Treat excess of the test execution time limit as error.", "",
        "Threshold values for this option can be configured via", threshold_variables_line(),
        doctest_variable_line(), "", "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
        "", "`CRITICAL_TIME` here means the limit that should not be exceeded by test."}},
      {"shuffle", "", None, "", {"Run tests in random order"}},
      {"shuffle-seed",
       "",
       Value,
       "SEED",
       {"Run tests in random order; seed the random number generator with SEED"}},
      {"nocapture", "", None, "", {"Deprecated, use `--no-capture`"}},
  };
}

// Built on the first call and constant afterwards, so references and positions taken from it stay
// valid.
const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = build_option_table();
  return table;
}

// The name used in error messages, without dashes. The row that has just a letter shows as Z,
// while one with both names shows the long one, so a repeated -q is reported as quiet.
std::string display_name(const OptionSpec& option_spec) {
  return std::string(option_spec.long_name.empty() ? option_spec.short_name : option_spec.long_name);
}

// Byte length of the UTF-8 character starting at text[0] (1 for stray bytes).
std::size_t first_char_length(std::string_view text) {
  // Needs a non-empty text. The length comes from the lead byte alone: 0xC3 gives 2 and 0xE2 gives
  // 3. The final min keeps a sequence cut off at the end of the text from reaching past it.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size());
}

// The empty check keeps a row without a long name from matching an empty name, as in the argument
// --=x, which is then reported as unrecognized.
std::optional<std::size_t> find_by_long(std::string_view name) {
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].long_name.empty() && table[i].long_name == name) return i;
  }
  return std::nullopt;
}

// Takes one whole character, not one byte, so an unknown multi-byte letter appears intact in the
// error message.
std::optional<std::size_t> find_by_short(std::string_view letter) {
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].short_name.empty() && table[i].short_name == letter) return i;
  }
  return std::nullopt;
}

// Every occurrence of each option, by table position (flags record an empty
// value), and the free arguments in order.
struct Matches {
  std::array<std::vector<std::string>, kOptionCount> values;
  std::vector<std::string> free;

  bool has(Opt o) const { return !values[o].empty(); }
  // Null when the option was not given. After check_repeats a non-repeating option has at most one
  // entry, so front() is its sole value; kSkip can have several and is read from values directly.
  // The pointer is good as long as this Matches lives.
  const std::string* value(Opt o) const { return has(o) ? &values[o].front() : nullptr; }
};

// Splits the arguments in one pass from left to right. It keeps a reference to the argument list,
// which must outlive it, but Matches owns copies of the strings. scan() moves the result out, so a
// scanner serves for one call.
class ArgumentScanner {
 public:
  explicit ArgumentScanner(const std::vector<std::string>& arguments) : args_(arguments) {}

  std::variant<Matches, ParseError> scan() {
    // Position 0 is the program name. With an empty list the loop does not run and the matches
    // stay empty.
    std::size_t i = 1;
    while (i < args_.size()) {
      // i moves on before the argument is examined, so the scan functions get the position of the
      // following argument and can consume it as a value by advancing i.
      const std::string& arg = args_[i++];
      // An empty argument and a lone dash count as filters, not options.
      if (arg.size() < 2 || arg[0] != '-') {
        matches_.free.push_back(arg);
      } else if (arg == "--") {
        // Whatever follows the double dash is a filter, even if it starts with a dash; the double
        // dash itself is dropped.
        matches_.free.insert(matches_.free.end(), args_.begin() + static_cast<std::ptrdiff_t>(i), args_.end());
        break;
      } else if (arg[1] == '-') {
        if (auto error = scan_long(std::string_view(arg).substr(2), i)) return *error;
      } else {
        if (auto error = scan_short_group(std::string_view(arg).substr(1), i)) return *error;
      }
    }
    // Done after the loop, so an unrecognized option or missing value is reported before a
    // repeated one.
    if (auto error = check_repeats()) return *error;
    return std::move(matches_);
  }

 private:
  std::optional<ParseError> scan_long(std::string_view body, std::size_t& next) {
    // Splits at the first equals sign: skip=a=b gives the name skip and the value a=b. With no
    // equals sign substr receives npos and the name is the whole body. An empty value, as in
    // skip=, still counts as attached and differs from having none.
    const auto equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string> attached;
    if (equals != std::string_view::npos) attached = std::string(body.substr(equals + 1));

    // A one-character name after two dashes is looked up as a letter, so --h works like -h and
    // --Z=unstable-options like -Z unstable-options.
    const bool one_char = !name.empty() && first_char_length(name) == name.size();
    const auto index = one_char ? find_by_short(name) : find_by_long(name);
    if (!index) return ParseError{"Unrecognized option: '" + std::string(name) + "'"};
    const OptionSpec& option_spec = option_table()[*index];
    if (option_spec.arg == ArgKind::None) {
      if (attached) return ParseError{"Option '" + display_name(option_spec) + "' does not take an argument"};
      record(*index, {});
      return std::nullopt;
    }
    if (attached) {
      record(*index, std::move(*attached));
      return std::nullopt;
    }
    return take_next_value(*index, next);
  }

  // Walks a group such as -qh letter by letter. Flags are recorded and the walk goes on; the first
  // letter that takes a value ends it, using the rest of the group or else the next argument. So
  // -qZunstable-options records quiet and then gives Z the value unstable-options. An equals sign
  // has no special meaning here and would become part of the value.
  std::optional<ParseError> scan_short_group(std::string_view letters, std::size_t& next) {
    while (!letters.empty()) {
      const std::string_view letter = letters.substr(0, first_char_length(letters));
      letters.remove_prefix(letter.size());
      const auto index = find_by_short(letter);
      if (!index) return ParseError{"Unrecognized option: '" + std::string(letter) + "'"};
      if (option_table()[*index].arg == ArgKind::None) {
        record(*index, {});
        continue;
      }
      if (!letters.empty()) {
        record(*index, std::string(letters));
        return std::nullopt;
      }
      return take_next_value(*index, next);
    }
    return std::nullopt;
  }

  // Takes the next argument as it stands, even if it looks like an option: --skip --list skips
  // names containing --list and does not list. Advancing next keeps scan() from reading that
  // argument a second time.
  std::optional<ParseError> take_next_value(std::size_t index, std::size_t& next) {
    if (next >= args_.size()) {
      return ParseError{"Argument to option '" + display_name(option_table()[index]) + "' missing"};
    }
    record(index, args_[next++]);
    return std::nullopt;
  }

  // Flags are checked too, which works because each use records an entry: -qq is an error. The
  // walk follows table order, so with several repeated options the one listed first is named.
  std::optional<ParseError> check_repeats() const {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
      if (option_table()[i].arg != ArgKind::Repeated && matches_.values[i].size() > 1) {
        return ParseError{"Option '" + display_name(option_table()[i]) + "' given more than once"};
      }
    }
    return std::nullopt;
  }

  void record(std::size_t index, std::string value) { matches_.values[index].push_back(std::move(value)); }

  const std::vector<std::string>& args_;
  Matches matches_;
};

// Shared by the steps that find an experimental option while open_ is false. The noun fits the
// subject: flag, option or format.
ParseError refusal(std::string_view subject, std::string_view noun) {
  return {"The \"" + std::string(subject) + "\" " + std::string(noun) + " is only accepted on the " +
          std::string(kChannel) + " compiler with -Z unstable-options"};
}

// Unset and 0 mean off; any other text, the empty string included, means on.
bool is_switched_on(const std::optional<std::string>& setting) { return setting && *setting != "0"; }

// The steps after splitting; each returns the first error it meets.
class OptionsBuilder {
 public:
  // Keeps references to both arguments, so they must outlive the builder. The options it builds
  // own their data and can be used afterwards.
  OptionsBuilder(const Matches& m, const Environment& env) : m_(m), env_(env) {}

  std::variant<RunOptions, ParseError> build() {
    // The order decides which error is reported when several apply, and gate must stay first. A
    // step that finds its option absent leaves the default from RunOptions or picks its own.
    for (auto step : {&OptionsBuilder::gate, &OptionsBuilder::experimental_flags, &OptionsBuilder::shuffle,
                      &OptionsBuilder::shuffle_seed, &OptionsBuilder::plain_flags, &OptionsBuilder::ignored_mode,
                      &OptionsBuilder::capture, &OptionsBuilder::test_threads, &OptionsBuilder::color,
                      &OptionsBuilder::format}) {
      if (auto error = (this->*step)()) return *error;
    }
    out_.show_output = m_.has(kShowOutput);
    out_.panic_abort = false;
    return std::move(out_);
  }

 private:
  using Step = std::optional<ParseError>;

  // Opens the experimental options. The variable only has to be present, whatever its value, and
  // it is checked before the option's value, so a wrong value without the variable gets the
  // channel message. Without Z nothing is refused here; open_ stays false and later steps refuse
  // what depends on it.
  Step gate() {
    const std::string* value = m_.value(kUnstable);
    if (value == nullptr) return std::nullopt;
    if (!env_(kBootstrapVar)) {
      return ParseError{"the option `Z` is only accepted on the " + std::string(kChannel) + " compiler"};
    }
    if (*value != "unstable-options") return ParseError{"Unrecognized option to `Z`"};
    open_ = true;
    return std::nullopt;
  }

  Step experimental_flags() {
    // Checks in this fixed order, not the order typed, and before anything is stored.
    for (const Opt o : {kForceRunInProcess, kExcludeShouldPanic, kFailFast, kReportTime, kEnsureTime}) {
      if (m_.has(o) && !open_) return refusal(option_table()[o].long_name, "flag");
    }
    out_.force_run_in_process = m_.has(kForceRunInProcess);
    out_.exclude_should_panic = m_.has(kExcludeShouldPanic);
    out_.fail_fast = m_.has(kFailFast);
    // The threshold variables are read just when one of the two time flags is given. A malformed
    // one ends the process through fatal_error, so runs without these flags are not affected by
    // it.
    if (m_.has(kReportTime) || m_.has(kEnsureTime)) out_.time_options = read_time_options(env_, m_.has(kEnsureTime));
    return std::nullopt;
  }

  // The flag needs the gate and is refused without it. The variable is consulted when the flag is
  // absent and the gate is open; with the gate closed it is ignored without an error.
  Step shuffle() {
    if (m_.has(kShuffle)) {
      if (!open_) return refusal("shuffle", "flag");
      out_.shuffle = true;
    } else if (open_) {
      out_.shuffle = is_switched_on(env_(kShuffleVar));
    }
    return std::nullopt;
  }

  // The option wins over the variable, which is then not read. A bad number in the option comes
  // back as a ParseError, while one in the variable goes to fatal_error. This step stores the seed
  // and leaves out_.shuffle as it is.
  Step shuffle_seed() {
    if (const std::string* value = m_.value(kShuffleSeed)) {
      if (!open_) return refusal("shuffle-seed", "option");
      const auto parsed = parse_u64(*value);
      if (const auto* error = std::get_if<NumberError>(&parsed)) {
        return ParseError{"argument for --shuffle-seed must be a number (error: " + std::string(describe(*error)) +
                          ")"};
      }
      out_.shuffle_seed = std::get<std::uint64_t>(parsed);
    } else if (open_) {
      if (const auto setting = env_(kShuffleSeedVar)) {
        const auto parsed = parse_u64(*setting);
        if (!std::holds_alternative<std::uint64_t>(parsed)) {
          fatal_error(std::string(kShuffleSeedVar) + " is `" + *setting + "`, should be a number.");
        }
        out_.shuffle_seed = std::get<std::uint64_t>(parsed);
      }
    }
    return std::nullopt;
  }

  Step plain_flags() {
    out_.exact = m_.has(kExact);
    out_.list = m_.has(kList);
    out_.skip = m_.values[kSkip];
    out_.bench = m_.has(kBench);
    // Tests run unless benchmarks alone were asked for: no flag gives tests, --bench gives
    // benchmarks, and --bench with --test gives both.
    out_.run_tests = !out_.bench || m_.has(kTest);
    if (const std::string* path = m_.value(kLogfile)) out_.logfile = *path;
    return std::nullopt;
  }

  // Exclude is the result when neither flag is given. The free arguments become the name filters
  // here, in the order typed.
  Step ignored_mode() {
    const bool include = m_.has(kIncludeIgnored);
    const bool only = m_.has(kIgnored);
    if (include && only) return ParseError{"the options --include-ignored and --ignored are mutually exclusive"};
    out_.ignored_mode = include ? IgnoredMode::Include : only ? IgnoredMode::Only : IgnoredMode::Exclude;
    out_.filters = m_.free;
    return std::nullopt;
  }

  Step capture() {
    // Any one of the three sources turns capture off, and none can turn it back on: a variable set
    // to 0 does not cancel the flag. The two spellings are separate rows, so giving both is not a
    // repeat.
    out_.no_capture = m_.has(kNocaptureHidden) || m_.has(kNoCapture) || is_switched_on(env_(kNoCaptureVar));
    return std::nullopt;
  }

  // Without the option, out_.test_threads keeps its default. Zero parses as a valid number, so it
  // needs its own check and message.
  Step test_threads() {
    const std::string* value = m_.value(kTestThreads);
    if (value == nullptr) return std::nullopt;
    const auto parsed = parse_u64(*value);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return ParseError{"argument for --test-threads must be a number > 0 (error: " + std::string(describe(*error)) +
                        ")"};
    }
    const auto count = std::get<std::uint64_t>(parsed);
    if (count == 0) return ParseError{"argument for --test-threads must not be 0"};
    out_.test_threads = static_cast<std::size_t>(count);
    return std::nullopt;
  }

  Step color() {
    const std::string* value = m_.value(kColor);
    if (value == nullptr || *value == "auto") {
      out_.color = ColorMode::Auto;
    } else if (*value == "always") {
      out_.color = ColorMode::Always;
    } else if (*value == "never") {
      out_.color = ColorMode::Never;
    } else {
      return ParseError{"argument for --color must be auto, always, or never (was " + *value + ")"};
    }
    return std::nullopt;
  }

  // --quiet counts only when --format is absent, so --quiet --format=pretty gives pretty output.
  // The json and junit formats need the gate, and their refusal names the format instead of the
  // option.
  Step format() {
    const std::string* value = m_.value(kFormat);
    if (value == nullptr) {
      out_.format = m_.has(kQuiet) ? OutputFormat::Terse : OutputFormat::Pretty;
    } else if (*value == "pretty") {
      out_.format = OutputFormat::Pretty;
    } else if (*value == "terse") {
      out_.format = OutputFormat::Terse;
    } else if (*value == "json" || *value == "junit") {
      if (!open_) return refusal(*value, "format");
      out_.format = *value == "json" ? OutputFormat::Json : OutputFormat::Junit;
    } else {
      return ParseError{"argument for --format must be pretty, terse, json or junit (was " + *value + ")"};
    }
    return std::nullopt;
  }

  const Matches& m_;
  const Environment& env_;
  bool open_ = false;
  RunOptions out_;
};

// Help text starts after 24 columns and is wrapped to 54, so a wrapped line ends by column 78.
constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kHelpWidth = 54;

// Rows of at most `width` characters; a longer word stands alone.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width) {
  // Splitting at whitespace also collapses runs of it, so the padding in a help line such as "auto
  // = colorize" is reduced to one space. A blank line gives no rows at all. Widths are counted in
  // bytes.
  std::vector<std::string> rows;
  std::string row;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto start = line.find_first_not_of(" \t\n\r\f\v", i);
    if (start == std::string_view::npos) break;
    auto end = line.find_first_of(" \t\n\r\f\v", start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(start, end - start);
    // The first word is taken whatever its length. After that a word joins if the row, one space
    // and the word fit: with width 54, a row of 50 takes a word of 3 but not one of 4.
    if (row.empty()) {
      row = word;
    } else if (row.size() + 1 + word.size() <= width) {
      row += ' ';
      row += word;
    } else {
      rows.push_back(std::move(row));
      row = word;
    }
    i = end;
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

// The lines after the first indented to `column`, all joined by line breaks.
std::string wrap_lines(const std::vector<std::string>& lines, std::size_t column, std::size_t width) {
  // The first row gets no indent because the caller has already written up to the column. Empty
  // strings in the list add nothing, not even a line break.
  std::string text;
  for (const auto& line : lines) {
    for (auto& row : wrap_words(line, width)) {
      if (!text.empty()) text += '\n' + std::string(column, ' ');
      text += row;
    }
  }
  return text;
}

// Options without a letter get four spaces in its place, so the long names line up. The head for
// --skip FILTER is 21 characters and is padded to 24; the one for --include-ignored is 26, so its
// help starts on the next line. A head of exactly 24 also breaks, which keeps a gap before the
// help.
std::string help_entry(const OptionSpec& option_spec) {
  std::string entry = "    ";
  if (!option_spec.short_name.empty()) {
    entry += "-" + std::string(option_spec.short_name) + (option_spec.long_name.empty() ? " " : ", ");
  } else {
    entry += "    ";
  }
  if (!option_spec.long_name.empty()) entry += "--" + std::string(option_spec.long_name) + " ";
  if (option_spec.arg != ArgKind::None) entry += option_spec.hint;
  if (entry.size() < kHelpColumn) {
    entry.resize(kHelpColumn, ' ');
  } else {
    entry += '\n' + std::string(kHelpColumn, ' ');
  }
  return entry + wrap_lines(option_spec.help, kHelpColumn, kHelpWidth);
}

// Ends with a heading and an empty line, so marker_list's rows must follow directly.
constexpr std::string_view kClosingText =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

struct MarkerHelp {
  std::string_view marker;
  std::vector<std::string> explanation;
};

// Aligns the explanations behind the longest marker. That is BENCHMARK(name, b) with 18
// characters, so heads are padded to 23, the dash and space bring them to column 25, and 55 of the
// 80 columns remain for text.
std::string marker_list() {
  const std::vector<MarkerHelp> markers = {
      {"SCENARIO(name)", {"Declares a scenario check, a function that takes no arguments."}},
      {"BENCHMARK(name, b)",
       {"Declares a benchmark, a function that takes one argument, the benchmark's timing context "
        "b (a scenario::Bencher)."}},
      {"should_fail(text)",
       {"Given inside SCENARIO(...) as scenario::should_fail() or scenario::should_fail(\"text\"): "
        "the scenario passes only if it raises a failure; with a text, the failure message must "
        "contain it."}},
      {"ignored(reason)",
       {"Given inside SCENARIO(...) as scenario::ignored() or scenario::ignored(\"reason\"): the "
        "runner ignores such scenarios during normal runs.",
        "Running with --ignored or --include-ignored will run these scenarios."}},
  };
  constexpr std::size_t kRowWidth = 80;
  std::size_t marker_width = 0;
  for (const auto& m : markers) marker_width = std::max(marker_width, m.marker.size());
  const std::size_t column = 4 + marker_width + 3;

  std::string text;
  for (const auto& m : markers) {
    std::string head = "    " + std::string(m.marker);
    head.resize(4 + marker_width + 1, ' ');
    text += head + "- " + wrap_lines(m.explanation, column, kRowWidth - column) + "\n";
  }
  return text;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (std::size_t i = 0; i < kListedCount; ++i) text += help_entry(option_table()[i]) + "\n";
  text += "\n\n";
  text += kClosingText;
  text += marker_list();
  return text;
}

IoStatus print_help(std::string_view program) { return write_to_fd(STDOUT_FILENO, help_text(program)); }

// Follows the same splitting rules as ArgumentScanner and has to change with it, or a caller would
// pair options and values differently from the parser. It judges by name alone: a flag with an
// attached value is still Option here, though scan_long refuses it.
ArgumentUse argument_use(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg == "--") return ArgumentUse::Free;
  if (arg[1] == '-') {
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const bool one_char = !name.empty() && first_char_length(name) == name.size();
    const auto index = one_char ? find_by_short(name) : find_by_long(name);
    if (!index) return ArgumentUse::Unknown;
    // An equals sign means the value is already present, even if empty: --skip=x and --skip= are
    // Option, while --skip is OptionAndNext.
    const bool next = option_table()[*index].arg != ArgKind::None && equals == std::string_view::npos;
    return next ? ArgumentUse::OptionAndNext : ArgumentUse::Option;
  }
  std::string_view letters = arg.substr(1);
  // One unknown letter makes the whole group Unknown. A letter that takes a value ends the walk:
  // -qZ needs the next argument, -Zx does not.
  while (!letters.empty()) {
    const std::string_view letter = letters.substr(0, first_char_length(letters));
    letters.remove_prefix(letter.size());
    const auto index = find_by_short(letter);
    if (!index) return ArgumentUse::Unknown;
    if (option_table()[*index].arg != ArgKind::None)
      return letters.empty() ? ArgumentUse::OptionAndNext : ArgumentUse::Option;
  }
  return ArgumentUse::Option;
}

ParseOutcome parse_command_line(const std::vector<std::string>& arguments, const Environment& env) {
  auto scanned = ArgumentScanner(arguments).scan();
  if (auto* error = std::get_if<ParseError>(&scanned)) return std::move(*error);
  // Refers into scanned, which must stay alive while the builder holds this reference.
  const Matches& matches = std::get<Matches>(scanned);

  // Comes after the scan but before the builder: an unknown or repeated option still wins over
  // --help, while a bad value such as --format=x does not stop the help. An empty argument list
  // shows "..." as the program.
  if (matches.has(kHelp)) {
    return HelpShown{print_help(arguments.empty() ? std::string_view("...") : std::string_view(arguments.front()))};
  }

  auto built = OptionsBuilder(matches, env).build();
  if (auto* error = std::get_if<ParseError>(&built)) return std::move(*error);
  RunOptions options = std::move(std::get<RunOptions>(built));
  // The option is still honoured. The warning goes to standard error and, if a warnings file is
  // set, there too; the outcome of the write is dropped, so it does not change the parse result.
  if (options.logfile) {
    constexpr std::string_view warning = "warning: `--logfile` is deprecated";
    (void)write_to_fd(STDERR_FILENO, warning);
    note_warning(env, warning);
  }
  return options;
}

}  // namespace scenario
