/*
 * Lists the entries a run would choose, without running any of them. The entries are narrowed by
 * the options, then by the shard read from the environment, and each one left goes to the chosen
 * output form and to the log, while the shared listing state gathers the counts the form receives
 * at the end.
 */
#include "console/console_output.hpp"
#include "console/console_text.hpp"
#include "run/run_flow.hpp"
#include "run/sharding.hpp"

namespace scenario {
namespace {

// A listing is never coloured: no terminal description is read.
std::unique_ptr<ReportFormatter> make_listing_form(OutputFormat format) {
  auto out = plain_console_output();
  switch (format) {
    case OutputFormat::Terse:
      return make_terse_report(std::move(out), {});
    case OutputFormat::Json:
      return make_json_report(std::move(out));
    case OutputFormat::Pretty:
    case OutputFormat::Junit:  // the JUnit form has no listing of its own
      return make_pretty_report(std::move(out), {});
  }
  return nullptr;
}

}  // namespace

IoStatus list_entries(const RunOptions& options, const std::vector<RegisteredScenario>& entries,
                      const Environment& env) {
  std::vector<RegisteredScenario> selected = select_entries(options, entries);
  // Sharding comes after selection, so the shards divide the selected entries, not the full list.
  keep_shard(read_shard(env), selected);
  const auto form = make_listing_form(options.format);
  ListingState state;
  // Opened before the form is first called, so a log that cannot be created ends the listing with
  // nothing listed.
  if (options.logfile) {
    auto log = LogFile::create(*options.logfile);
    if (!log.ok()) return log.error();
    state.log_file = std::move(log.value());
  }
  SCENARIO_TRY(form->on_discovery_begin());
  for (const RegisteredScenario& e : selected) {
    const bool bench = e.entry.kind == EntryKind::Bench;
    const std::string_view kind = bench ? "benchmark" : "test";
    ++(bench ? state.benchmarks : state.tests);
    // Ignored entries are counted twice: three tests, one of them ignored, give tests 3 and
    // ignored 1.
    if (e.desc.ignore) ++state.ignored;
    SCENARIO_TRY(form->on_test_listed(e.desc, kind));
    SCENARIO_TRY(log_listed_test(state.log_file.get(), kind, e.desc));
  }
  return form->on_discovery_end(state);
}

}  // namespace scenario
