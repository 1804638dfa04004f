// The JSON form: one object per line, every line built from one call's
// arguments and written whole.

#include <charconv>
#include <string>
#include <variant>

#include "console/console_text.hpp"
#include "report/formatter.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace scenario {
namespace {

// One line "{ "key": value, ... }" with its line feed, built in a buffer
// that the form reuses from line to line.
class JsonLine {
 public:
  // The reference can bind to own_ because own_ is declared before line_ and so is constructed
  // first.
  JsonLine() : line_(own_) { line_ = "{ "; }
  // Assigning "{ " drops what the last line left in the buffer but keeps its capacity. The buffer
  // must outlive this object, and only one line at a time may be built in it: starting a second
  // would wipe the first.
  explicit JsonLine(std::string& buffer) : line_(buffer) { line_ = "{ "; }

  // The word goes between the quotes unescaped, so it must hold no character that JSON wants
  // escaped. Free text belongs in text().
  JsonLine& word(std::string_view key, std::string_view fixed_word) {
    begin_member(key);
    line_ += '"';
    line_ += fixed_word;
    line_ += '"';
    return *this;
  }

  // quoted() expects well-formed UTF-8, so other bytes are repaired into a new string first. Valid
  // text goes in without that extra copy.
  JsonLine& text(std::string_view key, std::string_view bytes) {
    begin_member(key);
    if (is_valid_utf8(bytes)) {
      quoted(bytes);
    } else {
      quoted(repair_utf8(bytes));
    }
    return *this;
  }

  // The largest 64-bit value has 20 digits, so 24 characters suffice and the conversion needs no
  // error check.
  JsonLine& number(std::string_view key, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return raw(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  JsonLine& real(std::string_view key, double value) { return raw(key, json_double(value)); }
  JsonLine& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

  // The view points into the line's buffer: use it before this object goes away or the shared
  // buffer starts another line.
  std::string_view finish() && {
    line_ += " }\n";
    return line_;
  }

  // The line so far with the key of a text member and its opening quote,
  // for a value written separately; the rest of the line goes on in
  // `rest`, which starts with the closing quote.
  std::string open_text(std::string_view key, JsonLine& rest) && {
    // With key "stdout" the returned head ends in `"stdout": "`, and `rest` begins with the quote
    // that closes the value. `rest` must have a buffer of its own, or the assignment below would
    // overwrite the head before it is returned.
    begin_member(key);
    line_ += '"';
    rest.line_.assign(1, '"');  // not = "\"": g++ 12 -O3 warns wrongly about it (-Wrestrict)
    // The next member in `rest` follows the text member, so it needs the leading comma.
    rest.first_ = false;
    return line_;
  }

 private:
  // The value is written without quotes, as JSON wants for numbers, true and false.
  JsonLine& raw(std::string_view key, std::string_view value) {
    begin_member(key);
    line_ += value;
    return *this;
  }

  void quoted(std::string_view valid) {
    // Room for a few escapes and the rest of the line, so that a large
    // output is not copied into a larger line again.
    constexpr std::size_t kRestOfLine = 256;
    // For 800 bytes of text this asks for the present line plus 800 + 100 + 256 bytes. Text with
    // more escapes still comes out right, as the string grows when needed.
    const std::size_t wanted = line_.size() + valid.size() + valid.size() / 8 + kRestOfLine;
    if (line_.capacity() < wanted) line_.reserve(wanted);
    line_ += '"';
    append_json_escaped(line_, valid);
    line_ += '"';
  }

  // Each member but the first is preceded by a comma. The key is not escaped, so callers pass
  // plain fixed names.
  void begin_member(std::string_view key) {
    line_ += first_ ? "\"" : ", \"";
    first_ = false;
    line_ += key;
    line_ += "\": ";
  }

  std::string own_;
  // Refers to own_ or to the caller's buffer. A copy of this object would go on writing into the
  // same string, so pass lines by reference.
  std::string& line_;
  bool first_ = true;
};

// Joins several lambdas into one visitor by inheriting the call operator of each.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The exact overloads win over the generic one, so whatever is neither ok nor ignored reads as
// "failed", a time limit included. A new outcome type would also land there without a compile
// error. Benchmarks get their own line before this is called.
std::string_view result_event(const TestOutcome& outcome) {
  return std::visit(Overloaded{
                        [](const OutcomeOk&) { return std::string_view("ok"); },
                        [](const OutcomeIgnored&) { return std::string_view("ignored"); },
                        [](const auto&) { return std::string_view("failed"); },
                    },
                    outcome);
}

// Adds one member at most. A plain failure, or an ignored scenario without a message, adds none.
// Both the short and the large output path call this after the output, so the order of members is
// the same in either.
void add_extra_members(JsonLine& line, const TestDescriptor& desc, const TestOutcome& outcome) {
  if (const auto* failed = std::get_if<OutcomeFailedWithMessage>(&outcome)) {
    line.text("message", failed->message);
  } else if (std::holds_alternative<OutcomeIgnored>(outcome) && desc.ignore_message) {
    line.text("message", *desc.ignore_message);
  } else if (std::holds_alternative<OutcomeTimeLimitExceeded>(outcome)) {
    line.word("reason", "time limit exceeded");
  }
}

// The deviation is the whole spread of the samples: a minimum of 90 and a maximum of 130 give 40.
// A throughput of zero is left out.
std::string bench_line(const TestDescriptor& desc, const BenchSummary& summary) {
  JsonLine line;
  line.word("type", "bench").text("name", desc.name).real("median", summary.median).real("deviation",
                                                                                        summary.max - summary.min);
  if (summary.mib_per_second != 0) line.number("mib_per_second", summary.mib_per_second);
  // Copied into a string because the finished view points into the local line.
  return std::string(std::move(line).finish());
}

class JsonReport : public ReportFormatter {
 public:
  explicit JsonReport(std::unique_ptr<ConsoleOutput> out) : out_(std::move(out)) {}

  // Each output goes out with its result.
  bool keeps_passing_outputs() const override { return false; }

  IoStatus on_discovery_begin() override {
    return emit(JsonLine().word("type", "suite").word("event", "discovery"));
  }

  // The ignore_message member is present even without a message, then as an empty text, so each
  // listed entry has the same members.
  IoStatus on_test_listed(const TestDescriptor& desc, std::string_view kind_word) override {
    return emit(JsonLine()
                    .word("type", kind_word)
                    .word("event", "discovered")
                    .text("name", desc.name)
                    .boolean("ignore", desc.ignore)
                    .text("ignore_message", desc.ignore_message.value_or(""))
                    .text("source_path", desc.source_path)
                    .number("start_line", desc.start_line)
                    .number("start_col", desc.start_col)
                    .number("end_line", desc.end_line)
                    .number("end_col", desc.end_col));
  }

  // The total is tests plus benchmarks, so 3 and 2 give 5; the ignored count is reported beside
  // it, not added.
  IoStatus on_discovery_end(const ListingState& state) override {
    return emit(JsonLine()
                    .word("type", "suite")
                    .word("event", "completed")
                    .number("tests", state.tests)
                    .number("benchmarks", state.benchmarks)
                    .number("total", state.tests + state.benchmarks)
                    .number("ignored", state.ignored));
  }

  IoStatus on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    JsonLine line;
    line.word("type", "suite").word("event", "started").number("test_count", count);
    if (seed) line.number("shuffle_seed", *seed);
    return emit(line);
  }

  IoStatus on_test_begin(const TestDescriptor& desc) override {
    return emit(JsonLine(line_buffer_).word("type", "test").word("event", "started").text("name", desc.name));
  }

  IoStatus on_test_long_running(const TestDescriptor& desc) override {
    return emit(JsonLine().word("type", "test").word("event", "timeout").text("name", desc.name));
  }

  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          const CapturedOutput& output, const RunState& state) override {
    // A benchmark line carries neither the execution time nor the captured output.
    if (const auto* bench = std::get_if<OutcomeBench>(&outcome)) return write_line(bench_line(desc, bench->summary));
    JsonLine line(line_buffer_);
    line.word("type", "test").text("name", desc.name).word("event", result_event(outcome));
    if (exec_time) line.real("exec_time", to_seconds(*exec_time));
    const bool ok = std::holds_alternative<OutcomeOk>(outcome);
    // Output of a passing scenario appears only on request; that of any other outcome appears
    // whenever there is some.
    const bool with_output = !output.empty() && (state.show_output || !ok);
    // From this size on, the output is streamed and not first gathered in the line buffer.
    if (with_output && output.size() >= kTextChunkSize)
      return emit_with_large_text(line, "stdout", output, output.known_valid_utf8(), desc, outcome);
    if (with_output) line.text("stdout", output);
    add_extra_members(line, desc, outcome);
    return emit(line);
  }

  // Late failures come first, one error line each, and the suite line closes the run. One late
  // failure with no failed scenario gives the event "failed" beside a failed count of 0. The first
  // write error ends the method and is returned in place of the verdict.
  IoResult<bool> on_run_end(RunState& state) override {
    for (const LateFailure& failure : state.late_failures) {
      JsonLine error;
      error.word("type", "error")
          .text("scenario", failure.scenario)
          .text("thread", failure.thread)
          .text("message", late_failure_text(failure));
      if (auto e = emit(error)) return *std::move(e);
    }
    JsonLine line;
    line.word("type", "suite")
        .word("event", run_passed(state) ? "ok" : "failed")
        .number("passed", state.passed)
        .number("failed", state.failed)
        .number("ignored", state.ignored)
        .number("measured", state.measured)
        .number("filtered_out", state.filtered_out);
    if (state.exec_time) line.real("exec_time", to_seconds(*state.exec_time));
    if (auto error = emit(line)) return *std::move(error);
    return run_passed(state);
  }

  IoStatus on_merged_times(double total_seconds, double compilation_seconds) override {
    return emit(JsonLine()
                    .word("type", "report")
                    .real("total_time", total_seconds)
                    .real("compilation_time", compilation_seconds));
  }

 private:
  // Finishes the line, so the caller must not add to it afterwards.
  IoStatus emit(JsonLine& line) { return write_line(std::move(line).finish()); }

  // The line in parts: the text escaped in bounded pieces straight from the
  // output, never as a whole escaped copy.
  IoStatus emit_with_large_text(JsonLine& line, std::string_view key, std::string_view bytes, bool known_valid,
                                const TestDescriptor& desc, const TestOutcome& outcome) {
    JsonLine rest;
    const std::string head = std::move(line).open_text(key, rest);
    add_extra_members(rest, desc, outcome);
    // Head and tail are both complete before writing starts, so only the text itself is escaped
    // while the piece is going out.
    const std::string tail(std::move(rest).finish());
    return out_->write_piece([&](PartSink& sink) -> IoStatus {
      SCENARIO_TRY(sink.write(head));
      SCENARIO_TRY(write_chunked(sink, [&](ChunkedText& text) {
        // Output already checked as UTF-8 takes the routine for valid text.
        if (known_valid) {
          write_valid_json_escaped(text, bytes);
        } else {
          write_json_escaped(text, bytes);
        }
      }));
      return sink.write(tail);
    });
  }

  IoStatus write_line(std::string_view line) {
    return out_->write_and_flush(line);
  }

  std::unique_ptr<ConsoleOutput> out_;
  // Holds one line at a time for on_test_begin and on_test_result; each starts its line anew.
  std::string line_buffer_;  // kept from line to line: no allocation per scenario
};

}  // namespace

std::unique_ptr<ReportFormatter> make_json_report(std::unique_ptr<ConsoleOutput> out) {
  return std::make_unique<JsonReport>(std::move(out));
}

}  // namespace scenario
