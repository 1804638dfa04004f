/*
 * Builds the text of a console run and writes its closing parts. The text functions only return
 * strings, while the emitting ones write to the console output and stop at the first write that
 * fails. A result section goes through its records twice, for their output blocks and then for a
 * sorted list of names. The summary is made of several pieces grouped into one write.
 */
#include "report/console_sections.hpp"

#include <algorithm>

#include "console/console_text.hpp"
#include "text/fixed_decimals.hpp"
#include "text/utf8.hpp"

namespace scenario {

namespace {

// A note alone is enough for a block, even when the record has no output.
bool has_block(const RunRecord& record) { return !record.output.empty() || !record.note.empty(); }

// "---- {name} stdout ----\n", the output (invalid UTF-8 repaired on the
// way), its note, "\n"; the output goes out as it is held, never copied.
IoStatus write_block(PartSink& sink, const RunRecord& record) {
  SCENARIO_TRY(sink.write("---- "));
  SCENARIO_TRY(sink.write(record.desc.name));
  SCENARIO_TRY(sink.write(" stdout ----\n"));
  if (record.output.known_valid_utf8()) {
    SCENARIO_TRY(sink.write(record.output.view()));
    SCENARIO_TRY(sink.write(record.note));
    return sink.write("\n");
  }
  // Holds the first failed write. The walk goes on to the end of the output, so both callbacks
  // test it and write nothing more after a failure.
  IoStatus status;
  walk_repaired_utf8(
      record.output.view(),
      [&](std::string_view valid) {
        if (!status) status = sink.write(valid);
      },
      [&] {
        if (!status) status = sink.write(kReplacementCharacter);
      });
  SCENARIO_TRY(std::move(status));
  SCENARIO_TRY(sink.write(record.note));
  return sink.write("\n");
}

}  // namespace

// Only 1 takes the singular: 0 gives "0 tests", 1 gives "1 test".
std::string counted(std::size_t n, std::string_view singular) {
  std::string text = std::to_string(n) + " ";
  text += singular;
  if (n != 1) text += 's';
  return text;
}

std::string listed_entry_text(const TestDescriptor& desc, std::string_view kind_word) {
  std::string text(desc.name);
  text += ": ";
  text += kind_word;
  text += '\n';
  return text;
}

std::string run_begin_text(std::size_t count, std::optional<std::uint64_t> seed) {
  std::string text = "\nrunning " + counted(count, "test");
  // Tests whether a seed is present, not its value, so seed 0 is shown too. A count of 3 with seed
  // 42 gives "running 3 tests (shuffle seed: 42)".
  if (seed) text += " (shuffle seed: " + std::to_string(*seed) + ")";
  text += '\n';
  return text;
}

std::string long_running_text(const TestDescriptor& desc) {
  std::string text = "test ";
  text += desc.name;
  text += " has been running for over " + std::to_string(kLongRunningNoticeSeconds) + " seconds\n";
  return text;
}

std::string merged_times_text(double total_seconds, double compilation_seconds) {
  return "all doctests ran in " + fixed_decimals(total_seconds, 2) + "s; merged doctests compilation took " +
         fixed_decimals(compilation_seconds, 2) + "s\n";
}

// Writes the heading twice, first above the output blocks and then above the names. Blocks keep
// the order of the list; names are sorted. With no blocks the two headings follow each other
// directly, and an empty list still gets both.
IoStatus emit_result_section(ConsoleOutput& out, const std::vector<RunRecord>& list, std::string_view title) {
  std::string heading = "\n";  // appended: g++ 12 -O3 warns wrongly about "\n" + text (-Wrestrict)
  heading.append(title).append(":\n");
  SCENARIO_TRY(emit_plain(out, heading));

  // Views into the records, so sorting copies no names; the list must stay unchanged until the
  // last one is written.
  std::vector<std::string_view> names;
  names.reserve(list.size());
  for (const RunRecord& record : list) names.push_back(record.desc.name);
  if (std::any_of(list.begin(), list.end(), has_block)) {
    SCENARIO_TRY(emit_plain(out, "\n"));
    SCENARIO_TRY(out.write_piece([&](PartSink& sink) -> IoStatus {
      for (const RunRecord& record : list)
        if (has_block(record)) SCENARIO_TRY(write_block(sink, record));
      return std::nullopt;
    }));
  }

  SCENARIO_TRY(emit_plain(out, heading));
  // Compares bytes, not letters of a language: "B" comes before "a".
  std::stable_sort(names.begin(), names.end());
  for (std::string_view name : names) {
    std::string line = "    ";
    line += name;
    line += '\n';
    SCENARIO_TRY(emit_plain(out, line));
  }
  return std::nullopt;
}

namespace {

IoStatus emit_summary_pieces(ConsoleOutput& out, bool color_enabled, const RunState& state) {
  // Late failures come before the result line, one "error: " line each, after a blank line.
  if (!state.late_failures.empty()) {
    std::string lines = "\n";
    for (const LateFailure& failure : state.late_failures) lines += "error: " + late_failure_text(failure) + "\n";
    SCENARIO_TRY(emit_plain(out, lines));
  }
  SCENARIO_TRY(emit_plain(out, "\ntest result: "));
  if (run_passed(state)) {
    SCENARIO_TRY(emit_colored(out, color_enabled, "ok", Green));
  } else {
    SCENARIO_TRY(emit_colored(out, color_enabled, "FAILED", Red));
  }
  SCENARIO_TRY(emit_plain(out, ". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
                                   " failed; " + std::to_string(state.ignored) + " ignored; " +
                                   std::to_string(state.measured) + " measured; " +
                                   std::to_string(state.filtered_out) + " filtered out"));
  // Without a measured time the line ends after the filtered-out count.
  if (state.exec_time) SCENARIO_TRY(emit_plain(out, "; finished in " + format_suite_time(*state.exec_time)));
  return emit_plain(out, "\n\n");
}

}  // namespace

// The pieces include colored ones and can return early on an error; the grouping covers them all,
// and their status is what the caller gets.
IoStatus emit_run_summary(ConsoleOutput& out, bool color_enabled, const RunState& state) {
  return as_one_write(out, [&] { return emit_summary_pieces(out, color_enabled, state); });
}

}  // namespace scenario
