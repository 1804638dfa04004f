// The parts of the GoogleTest spelling that need no template: its command
// line, its floating-point and text comparisons, the failure messages and
// the trace lines.

#include <cxxabi.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "main/gtest_run.hpp"  // first: GoogleTest's EXPECT_EQ, not the runner's short names
#include "cli/command_line.hpp"
#include "scenario/entry.hpp"

namespace scenario::gtest_detail {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

bool& initialised() {
  static bool done = false;
  return done;
}

// The flags of InitGoogleTest that select tests, as given.
struct SelectingFlags {
  std::string filter;
  bool also_run_disabled = false;
};

SelectingFlags& selecting_flags() {
  static SelectingFlags flags;
  return flags;
}

thread_local const ScopedTrace* t_innermost = nullptr;

// GoogleTest's pattern match: * any run of characters, ? any one.
bool glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(std::string_view patterns, std::string_view name) {
  while (true) {
    const std::size_t colon = patterns.find(':');
    if (glob(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

template <class Int, class Float>
Int biased(Float value) {
  Int bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  constexpr Int sign = Int{1} << (sizeof(Int) * 8 - 1);
  return (bits & sign) ? ~bits + 1 : sign | bits;
}

template <class Int, class Float>
bool within_ulps(Float a, Float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  const Int x = biased<Int>(a);
  const Int y = biased<Int>(b);
  return (x >= y ? x - y : y - x) <= 4;
}

std::string_view flag_value(std::string_view arg, std::string_view flag) {
  return arg.substr(flag.size());
}

// The option is on the command line, alone or with its value after '='.
bool has_option(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") return false;
    if (arg == option || (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=')) return true;
  }
  return false;
}

}  // namespace

std::string gtest_name(std::string_view name) {
  const std::size_t split = name.rfind("::");
  if (split == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, split)) + "." + std::string(name.substr(split + 2));
}

bool selected_by_flags(std::string_view name, bool disabled) {
  const SelectingFlags& flags = selecting_flags();
  return (!disabled || flags.also_run_disabled) && filter_matches(flags.filter, name);
}

bool filter_matches(std::string_view filter, std::string_view name) {
  const std::size_t dash = filter.find('-');
  const std::string_view positive = filter.substr(0, dash);
  const std::string_view negative = dash == std::string_view::npos ? std::string_view() : filter.substr(dash + 1);
  if (!positive.empty() && !any_matches(positive, name)) return false;
  return negative.empty() || !any_matches(negative, name);
}

std::vector<std::string> translate_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string_view>& names) {
  std::vector<std::string> out;
  bool names_only = false;  // after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i == 0 || names_only) {
      out.emplace_back(arg);
    } else if (arg.rfind("--gtest_", 0) != 0) {
      // The program's own flags (GoogleTest leaves them in argv for main)
      // are no concern of the runner's.
      switch (argument_use(arg)) {
        case ArgumentUse::Unknown:
          std::cerr << "warning: " << arg << " is not an option of the runner and is left to the program\n";
          break;
        case ArgumentUse::OptionAndNext:
          out.emplace_back(arg);
          if (i + 1 < args.size()) out.emplace_back(args[++i]);
          break;
        case ArgumentUse::Option:
        case ArgumentUse::Free:
          names_only = arg == "--";
          out.emplace_back(arg);
          break;
      }
    } else if (arg.rfind("--gtest_filter=", 0) == 0) {
      // The runner's filters match substrings or whole names: a pattern
      // becomes the exact names it selects, so "A.*" takes no "BA::x".
      const std::string_view filter = flag_value(arg, "--gtest_filter=");
      out.emplace_back("--exact");
      bool any = false;
      std::size_t longest = 0;
      for (const std::string_view name : names) {
        longest = std::max(longest, name.size());
        if (!filter_matches(filter, gtest_name(name))) continue;
        out.emplace_back(name);
        any = true;
      }
      // A name longer than every scenario's selects none of them.
      if (!any) out.emplace_back(longest + 1, '*');
    } else if (arg == "--gtest_list_tests") {
      out.emplace_back("--list");
    } else if (arg.rfind("--gtest_color=", 0) == 0) {
      const std::string_view value = flag_value(arg, "--gtest_color=");
      out.emplace_back("--color");
      out.emplace_back(value == "yes" || value == "true" || value == "1" ? "always"
                       : value == "auto"                                 ? "auto"
                                                                         : "never");
    } else if (arg == "--gtest_also_run_disabled_tests") {
      out.emplace_back("--include-ignored");
    } else if (arg == "--gtest_fail_fast") {
      out.emplace_back("--fail-fast");
    } else if (arg.rfind("--gtest_output=xml", 0) == 0) {
      // Taken by InitGoogleTest, through the runner's XML_OUTPUT_FILE.
    } else {
      std::cerr << "warning: " << arg << " has no counterpart in the runner and is ignored\n";
    }
  }
  return out;
}

int run_all_tests() {
  if (!initialised()) arguments() = {"tests"};
  std::vector<std::string> args = arguments();
  // Options go first: after a "--" they would be names.
  const auto add_option = [&](std::initializer_list<std::string> option) {
    args.insert(args.begin() + 1, option.begin(), option.end());
  };
  // A listener written for GoogleTest expects one test at a time, between
  // its OnTestStart and OnTestEnd.
  if (own_listeners() && !has_option(args, "--test-threads") && std::getenv("SCENARIO_THREADS") == nullptr)
    add_option({"--test-threads", "1"});
  // Without the runner's report nothing would show captured output: it goes
  // straight to standard output, as in GoogleTest.
  const bool report = report_printer_kept();
  if (!report && !has_option(args, "--no-capture") && !has_option(args, "--nocapture")) add_option({"--no-capture"});
  // A listing or the help runs no test, and GoogleTest calls no listener.
  const bool runs = !has_option(args, "--list") && !has_option(args, "--help") && !has_option(args, "-h");
  if (runs) program_starting();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = runner_entry(registered_scenarios(), static_cast<int>(argv.size() - 1), argv.data(),
                                  {.console_report = report, .return_when_failed = true});
  if (runs) program_ended(status == 0);
  return status;
}

bool almost_equal(float a, float b) { return within_ulps<std::uint32_t>(a, b); }
bool almost_equal(double a, double b) { return within_ulps<std::uint64_t>(a, b); }

bool texts_equal(const char* a, const char* b, bool ignore_case) {
  if (a == nullptr || b == nullptr) return a == b;
  return ignore_case ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

std::string quoted_c_text(const char* text) { return text == nullptr ? "NULL" : quoted_text(text); }

Result text_compare(const char* a, const char* b, bool want_equal, bool ignore_case) {
  if (texts_equal(a, b, ignore_case) == want_equal) return {};
  static constexpr std::string_view ops[2][2] = {{"!=", "=="}, {"!= (ignoring case)", "== (ignoring case)"}};
  return {false, ops[ignore_case][want_equal], quoted_c_text(a), quoted_c_text(b), {}};
}

std::string thrown_now() { return detail::thrown_description(); }

ScopedTrace::ScopedTrace(SourcePosition where, const std::string& message)
    : text_(std::string(where.file) + ":" + std::to_string(where.line) + ": " + message), outer_(t_innermost) {
  t_innermost = this;
}

ScopedTrace::~ScopedTrace() { t_innermost = outer_; }

void raise(const Result& result, SourcePosition where, bool fatal, const std::string& message) {
  const CheckMessage streamed = message.empty() ? CheckMessage() : CheckMessage(message);
  std::string text;
  if (result.op == "near") {
    text = detail::near_message(result.left, result.right, result.tolerance, streamed);
  } else if (!result.op.empty()) {
    text = detail::comparison_message(result.op, result.left, result.right, streamed);
  } else {
    text = result.left;
    if (streamed) text += ": " + message;
  }
  for (const ScopedTrace* line = t_innermost; line; line = line->outer()) text += "\n  trace: " + line->text();
  // The listeners hear of the failure after its report is written, and
  // before a fatal one unwinds.
  if (fatal) {
    record_part(::testing::TestPartResult::kFatalFailure, where, text);
    detail::fail(CheckSite(where, true), std::move(text));
  } else {
    detail::fail(CheckSite(where, false), text);
    record_part(::testing::TestPartResult::kNonFatalFailure, where, text);
  }
}


void add_case(std::string name, TestFunction run, SourcePosition where) {
  const Modifier disabled = disabled_if_named(name);
  register_scenario(std::move(name), run, where, {disabled});
}

void add_case(std::string name, ContextTestFunction run, const void* context, SourcePosition where) {
  const Modifier disabled = disabled_if_named(name);
  register_scenario(std::move(name), run, context, where, {disabled});
}

std::vector<std::string> split_names(const char* names) {
  std::vector<std::string> out;
  std::string current;
  for (const char* c = names;; ++c) {
    if (*c == ',' || *c == '\0') {
      out.push_back(current);
      current.clear();
      if (*c == '\0') break;
    } else if (*c != ' ' && *c != '\t' && *c != '\n') {
      current += *c;
    }
  }
  return out;
}

}  // namespace scenario::gtest_detail

namespace testing {

void InitGoogleTest(int* argc, char** argv) {
  using namespace scenario::gtest_detail;
  std::vector<std::string> given(argv, argv + *argc);
  // Bazel's --test_filter is a GoogleTest filter to a GoogleTest file: as
  // GoogleTest reads it, the filter when the command line gives none. (The
  // runner's own reading adds its pieces as --exact names, which no
  // "Suite::Name" matches.)
  const auto is_filter = [](const std::string& arg) { return arg.rfind("--gtest_filter=", 0) == 0; };
  const char* only = std::getenv("TESTBRIDGE_TEST_ONLY");
  if (only != nullptr && *only != '\0' && std::none_of(given.begin(), given.end(), is_filter))
    given.push_back(std::string("--gtest_filter=") + only);
  std::vector<std::string_view> names;
  for (const scenario::RegisteredScenario* s : scenario::registered_scenarios()) names.push_back(s->desc.name);
  for (const std::string& arg : given) {
    if (arg.rfind("--gtest_output=xml", 0) != 0) continue;
    std::string path = arg.size() > 19 ? arg.substr(19) : "test_detail.xml";
    if (path.empty() || path.back() == '/') {
      std::string program = given.empty() ? "tests" : given[0];
      program = program.substr(program.rfind('/') + 1);
      path += program + ".xml";
    }
    setenv("XML_OUTPUT_FILE", path.c_str(), 1);
  }
  for (const std::string& arg : given) {
    if (is_filter(arg)) selecting_flags().filter = arg.substr(15);
    if (arg == "--gtest_also_run_disabled_tests") selecting_flags().also_run_disabled = true;
  }
  arguments() = translate_arguments(given, names);
  initialised() = true;
  // GoogleTest takes its flags out of the command line it was given.
  int kept = 0;
  for (int i = 0; i < *argc; ++i)
    if (i == 0 || std::string_view(argv[i]).rfind("--gtest_", 0) != 0) argv[kept++] = argv[i];
  *argc = kept;
  if (kept < static_cast<int>(given.size())) argv[kept] = nullptr;
}

void InitGoogleTest() {
  int argc = 1;
  char name[] = "tests";
  char* argv[] = {name, nullptr};
  InitGoogleTest(&argc, argv);
}

}  // namespace testing
