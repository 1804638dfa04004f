/*
 * Builds the words, numbers and headings that the console report forms print, and the lines of the
 * run log. The emit functions finish with a flush, so their text leaves as one piece unless the
 * output is holding flushes; the format functions only return strings. Log lines are put together
 * whole, newline included, before a single write_line.
 */
#include "console/console_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/fixed_decimals.hpp"

namespace scenario {

namespace {

// Joins lambdas into one visitor; an outcome type that none of them accepts stops the build at
// std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Converting a double outside the target's range is undefined, so the ends are cut off first: NaN
// and negatives give 0 because the test is !(value > 0), and 2^64 or more gives the largest value.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string zero_filled(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string log_label(const TestDescriptor& desc, const TestOutcome& outcome) {
  return std::visit(
      Overloaded{
          [](const OutcomeOk&) -> std::string { return "ok"; },
          [](const OutcomeFailed&) -> std::string { return "failed"; },
          [](const OutcomeFailedWithMessage& f) { return "failed: " + f.message; },
          [&](const OutcomeIgnored&) {
            return desc.ignore_message ? "ignored: " + std::string(*desc.ignore_message) : std::string("ignored");
          },
          [](const OutcomeBench& b) { return format_bench_samples(b.summary); },
          [](const OutcomeTimeLimitExceeded&) -> std::string { return "failed (time limit exceeded)"; },
      },
      outcome);
}

}  // namespace

IoStatus emit_plain(ConsoleOutput& out, std::string_view text) { return out.write_and_flush(text); }

// The word is printed either way; colour needs both the caller's wish and a terminal that has it.
// Colour, word and reset are all written before the one flush, so they can leave together.
IoStatus emit_colored(ConsoleOutput& out, bool color_enabled, std::string_view word, std::uint32_t color) {
  const bool switch_colors = color_enabled && out.is_color_terminal();
  // What was written before a colour operation failed still goes out.
  const auto failed = [&out](const IoError& error) -> IoStatus {
    (void)out.flush();
    return error;
  };
  if (switch_colors) {
    if (auto r = out.set_foreground(color); !r.ok()) return failed(r.error());
  }
  SCENARIO_TRY(out.write_all(word));
  if (switch_colors) {
    if (auto r = out.reset_style(); !r.ok()) return failed(r.error());
  }
  return out.flush();
}

std::string padded_display_name(const TestDescriptor& desc, std::size_t width) {
  std::string name(desc.name);
  if (desc.padding == NamePadding::OnRight && name.size() < width) name.append(width - name.size(), ' ');
  return name;
}

// The order decides when several flags are set: an ignored scenario gets no label, and
// should_panic comes before compile_fail and no_run.
std::optional<std::string_view> mode_label(const TestDescriptor& desc) {
  if (desc.ignore) return std::nullopt;
  if (desc.should_panic.kind != PanicExpectation::Kind::NotExpected) return "should panic";
  if (desc.compile_fail) return "compile fail";
  if (desc.no_run) return "compile";
  return std::nullopt;
}

IoStatus emit_test_heading(ConsoleOutput& out, const TestDescriptor& desc, std::size_t width) {
  // In parts, so that a heading per scenario builds no text of its own.
  return out.write_piece([&](PartSink& sink) -> IoStatus {
    SCENARIO_TRY(sink.write("test "));
    SCENARIO_TRY(sink.write(desc.name));
    if (desc.padding == NamePadding::OnRight) {
      constexpr std::string_view blanks = "                                ";
      // Compared before subtracting, because the unsigned difference would wrap for a name longer
      // than width.
      for (std::size_t pad = width > desc.name.size() ? width - desc.name.size() : 0; pad > 0;) {
        const std::size_t n = std::min(pad, blanks.size());
        SCENARIO_TRY(sink.write(blanks.substr(0, n)));
        pad -= n;
      }
    }
    if (auto mode = mode_label(desc)) {
      SCENARIO_TRY(sink.write(" - "));
      SCENARIO_TRY(sink.write(*mode));
    }
    return sink.write(" ... ");
  });
}

std::string format_exec_time(Duration d) { return fixed_decimals(to_seconds(d), 3) + "s"; }

std::string format_suite_time(Duration d) { return fixed_decimals(to_seconds(d), 2) + "s"; }

// Cuts off groups from billions down, keeping the remainder in n. Leading groups below 1 are
// skipped, but once one is printed the later ones are filled to three digits. For 1005.5 the
// thousands give "1,", 5.5 remains, and the last group asks for width 6 (three digits, point, two
// decimals), giving 1,005.50.
std::string format_thousands(double n) {
  std::string text;
  bool trailing = false;
  for (int p : {9, 6, 3, 0}) {
    const double base = std::pow(10.0, p);
    if (p == 0 || trailing || n / base >= 1) {
      if (p == 0) {
        text += fixed_decimals(n / base, 2, trailing ? 6 : 0);
      } else {
        const std::uint64_t quotient = saturating_u64(n / base);
        text += trailing ? zero_filled(quotient, 3) : std::to_string(quotient);
        text += ',';
      }
      trailing = true;
    }
    n = std::fmod(n, base);
  }
  return text;
}

// The median is right-aligned in 14 characters, so 1,234.50 gets six blanks in front; the +/-
// figure is the whole span from min to max.
std::string format_bench_samples(const BenchSummary& s) {
  std::string median = format_thousands(s.median);
  if (median.size() < 14) median.insert(0, 14 - median.size(), ' ');
  std::string text = median + " ns/iter (+/- " + format_thousands(s.max - s.min) + ")";
  if (s.mib_per_second != 0) text += " = " + std::to_string(s.mib_per_second) + " MB/s";
  return text;
}

// A passed scenario that took 3 ms gives "ok name <0.003s>"; without a time the angle brackets are
// left out.
IoStatus log_test_result(LogFile* log, const TestDescriptor& desc, const TestOutcome& outcome,
                         std::optional<Duration> exec_time) {
  if (log == nullptr) return std::nullopt;
  std::string line = log_label(desc, outcome);
  line += ' ';
  line += desc.name;
  if (exec_time) line += " <" + format_exec_time(*exec_time) + ">";
  line += '\n';
  return log->write_line(line);
}

IoStatus log_listed_test(LogFile* log, std::string_view kind_word, const TestDescriptor& desc) {
  if (log == nullptr) return std::nullopt;
  std::string line(kind_word);
  line += ' ';
  line += desc.name;
  line += '\n';
  return log->write_line(line);
}

}  // namespace scenario
