// Shards, the shard status file and the XML output file that a build
// system's test environment asks for through environment variables.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli_test_support.hpp"
#include "core/fatal.hpp"
#include "report/tee.hpp"
#include "run/run_flow.hpp"
#include "run/sharding.hpp"
#include "run/test_outputs.hpp"

namespace scenario {
namespace {

using testing::FakeEnvironment;
namespace fs = std::filesystem;

// The text returned when nothing was thrown matches no expected message, so a missing failure
// shows up as a plain mismatch in the caller's comparison. Exceptions other than FatalError pass
// through and fail the test by themselves.
std::string fatal_message_of(const std::function<void()>& action) {
  testing::FdCapture err(STDERR_FILENO);  // keeps the failure report off the test output
  try {
    action();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "(no fatal error)";
}

// One row of the table below. A nullopt leaves that variable out of the environment altogether.
// Mind the order: the inputs are written total first, the expected shard index first, so inputs
// "3", "2" go with the pair {2, 3}.
struct ShardCase {
  std::optional<std::string> total, index;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shard;  // index, total
  std::string message;                                           // when no shard and both are set
};

// One variable alone is neither a shard nor an error. A leading plus and leading zeros are
// accepted, so "+1" and "00" give shard 0 of 1. The value 18446744073709551616 is 2^64, one more
// than 64 bits hold, and must be refused rather than wrap to 0. The out-of-range message quotes
// the index as it was written (`+07`) but the total as the number it was read as (3).
TEST(ReadShard, BothVariablesNameTheShardAndBadValuesAreFatal) {
  const std::vector<ShardCase> cases = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"3", std::nullopt, std::nullopt, ""},
      {std::nullopt, "1", std::nullopt, ""},
      {"3", "0", std::pair{0u, 3u}, ""},
      {"3", "2", std::pair{2u, 3u}, ""},
      {"+1", "00", std::pair{0u, 1u}, ""},
      {"0", "0", std::nullopt, "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {"", "0", std::nullopt, "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
      {"-2", "0", std::nullopt, "TEST_TOTAL_SHARDS is `-2`, should be a positive integer."},
      {"18446744073709551616", "0", std::nullopt,
       "TEST_TOTAL_SHARDS is `18446744073709551616`, should be a positive integer."},
      {"3", "x", std::nullopt, "TEST_SHARD_INDEX is `x`, should be a non-negative integer."},
      {"3", " 1", std::nullopt, "TEST_SHARD_INDEX is ` 1`, should be a non-negative integer."},
      {"3", "3", std::nullopt, "TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS (3)."},
      {"+3", "+07", std::nullopt, "TEST_SHARD_INDEX is `+07`, should be less than TEST_TOTAL_SHARDS (3)."},
  };
  for (const ShardCase& c : cases) {
    SCOPED_TRACE(c.total.value_or("(unset)") + " / " + c.index.value_or("(unset)"));
    FakeEnvironment env;
    if (c.total && c.index) env = {{"TEST_TOTAL_SHARDS", *c.total}, {"TEST_SHARD_INDEX", *c.index}};
    else if (c.total) env = {{"TEST_TOTAL_SHARDS", *c.total}};
    else if (c.index) env = {{"TEST_SHARD_INDEX", *c.index}};
    // Rows with a message expect read_shard to throw, so there is no shard to compare and the rest
    // of the loop body is skipped.
    if (!c.message.empty()) {
      EXPECT_EQ(fatal_message_of([&] { read_shard(env.accessor()); }), c.message);
      continue;
    }
    const std::optional<Shard> shard = read_shard(env.accessor());
    // Has to be an ASSERT: the comparison below dereferences c.shard, which is valid only when
    // both sides agree that there is a shard.
    ASSERT_EQ(shard.has_value(), c.shard.has_value());
    if (shard) {
      EXPECT_EQ(std::pair(shard->index, shard->total), *c.shard);
    }
  }
}

// Records the names the run began and the counts it ended with.
class NamesForm final : public ReportFormatter {
 public:
  // Kept apart from the form because the run owns the form through a unique_ptr; the test reads
  // the record after the run has returned. The record must outlive the form, which holds only a
  // reference to it.
  struct Record {
    std::vector<std::string> begun;
    std::string end;  // "total T, filtered out F"
  };
  explicit NamesForm(Record& record) : record_(record) {}
  IoStatus on_discovery_begin() override { return {}; }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return {}; }
  IoStatus on_discovery_end(const ListingState&) override { return {}; }
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override { return {}; }
  IoStatus on_test_begin(const TestDescriptor& d) override {
    record_.begun.emplace_back(d.name);
    return {};
  }
  IoStatus on_test_long_running(const TestDescriptor&) override { return {}; }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, const CapturedOutput&,
                          const RunState&) override {
    return {};
  }
  // Both counts are taken at the end of the run, after filters and shard have been applied: seven
  // entries in shard 0 of 3 give "total 3, filtered out 4". The verdict is true when no test
  // failed.
  IoResult<bool> on_run_end(RunState& s) override {
    record_.end = "total " + std::to_string(s.total) + ", filtered out " + std::to_string(s.filtered_out);
    return s.failed == 0;
  }
  IoStatus on_merged_times(double, double) override { return {}; }

 private:
  Record& record_;
};

// Builds entries that differ only in name, in the order given; the sharding tests depend on that
// order, since an entry's position decides its shard. A default TestResult counts as a pass, as
// the zero failures in the XML test show.
std::vector<RegisteredScenario> scenarios_named(const std::vector<std::string_view>& names) {
  std::vector<RegisteredScenario> entries;
  for (std::string_view name : names) {
    RegisteredScenario s;
    s.desc.name = name;
    s.desc.test_type = TestKind::Integration;
    s.entry.test = [] { return TestResult{}; };
    entries.push_back(std::move(s));
  }
  return entries;
}

// Swaps the run's form for a NamesForm writing to the local record, then returns that record once
// execute_run is done. The check is an EXPECT because a fatal gtest assertion can only be used in
// a function that returns void.
NamesForm::Record run_with(const RunOptions& options, const std::vector<RegisteredScenario>& entries,
                           const FakeEnvironment& env) {
  NamesForm::Record record;
  RunTuning tuning;
  tuning.make_form = [&](const RunOptions&, std::size_t, std::size_t) { return std::make_unique<NamesForm>(record); };
  const auto result = execute_run(options, entries, tuning, env.accessor());
  EXPECT_TRUE(result.ok());
  return record;
}

// Takes the index first, then the total: shard_env("1", "4") is the second of four shards.
FakeEnvironment shard_env(std::string index, std::string total) {
  return {{"TEST_SHARD_INDEX", std::move(index)}, {"TEST_TOTAL_SHARDS", std::move(total)}};
}

// With one thread the tests begin one after another in list order, which lets the callers compare
// the begun names as an exact sequence.
RunOptions sequential() {
  RunOptions o;
  o.test_threads = 1;
  return o;
}

// An entry at selected position p belongs to shard p % total. With seven entries and three shards,
// shard 0 gets positions 0, 3 and 6 (a, d, g) and the other four count as filtered out. Together
// the three rows cover each entry exactly once.
TEST(ShardedRun, RunsEveryNthSelectedEntryAndCountsTheRestAsFilteredOut) {
  const auto entries = scenarios_named({"a", "b", "c", "d", "e", "f", "g"});
  struct Expected {
    std::string index;
    std::vector<std::string> begun;
    std::string end;
  };
  for (const Expected& e : std::vector<Expected>{{"0", {"a", "d", "g"}, "total 3, filtered out 4"},
                                                 {"1", {"b", "e"}, "total 2, filtered out 5"},
                                                 {"2", {"c", "f"}, "total 2, filtered out 5"}}) {
    SCOPED_TRACE("shard " + e.index);
    const auto record = run_with(sequential(), entries, shard_env(e.index, "3"));
    EXPECT_EQ(record.begun, e.begun);
    EXPECT_EQ(record.end, e.end);
  }
}

TEST(ShardedRun, NumbersTheSelectionNotTheRegistry) {
  // Selected: xb, xd, xe; the second shard of two is xd alone.
  RunOptions options = sequential();
  // The filter drops a and c first, which leaves xb, xd and xe at positions 0, 1 and 2, and only
  // position 1 is odd. Numbering the whole registry would have run xb and xd instead. The four
  // filtered out are a and c by the filter, xb and xe by the shard.
  options.filters = {"x"};
  const auto record = run_with(options, scenarios_named({"a", "xb", "c", "xd", "xe"}), shard_env("1", "2"));
  EXPECT_EQ(record.begun, (std::vector<std::string>{"xd"}));
  EXPECT_EQ(record.end, "total 1, filtered out 4");
}

TEST(ShardedRun, ShuffleOrdersTheShardAndDoesNotChangeIt) {
  std::vector<std::string> storage;
  // Starting at 100 gives every name three digits. The string_views below point into these
  // strings, so the vector has to be filled before they are taken: a later push_back could
  // reallocate it and leave them dangling.
  for (int i = 0; i < 20; ++i) storage.push_back("case_" + std::to_string(100 + i));
  const std::vector<std::string_view> names(storage.begin(), storage.end());
  const auto entries = scenarios_named(names);
  RunOptions shuffled = sequential();
  shuffled.shuffle_seed = 7;

  const auto plain = run_with(sequential(), entries, shard_env("1", "4"));
  const auto mixed = run_with(shuffled, entries, shard_env("1", "4"));
  EXPECT_EQ(plain.begun, (std::vector<std::string>{"case_101", "case_105", "case_109", "case_113", "case_117"}));
  // Five entries have 120 possible orders, one of them the plain one, so this holds for the chosen
  // seed rather than for every seed. The fixed seed keeps the outcome repeatable. The set
  // comparison after it ignores order and shows that shuffling moved no entry into or out of the
  // shard.
  EXPECT_NE(mixed.begun, plain.begun);
  EXPECT_EQ(std::set(mixed.begun.begin(), mixed.begun.end()), std::set(plain.begun.begin(), plain.begun.end()));
}

TEST(ShardedListing, ListsTheShardOnly) {
  RunOptions options;
  options.list = true;
  options.format = OutputFormat::Terse;
  testing::FdCapture out(STDOUT_FILENO);
  // The temporary environment lives until the end of this full expression, so its accessor stays
  // valid throughout the call. Positions 1 and 3 of the five entries, b and d, make up shard 1 of
  // 2.
  const IoStatus status = list_entries(options, scenarios_named({"a", "b", "c", "d", "e"}), shard_env("1", "2").accessor());
  // The capture is finished before the first check, so that a failing check prints to the real
  // standard output and not into the captured text.
  const std::string listing = out.finish();
  EXPECT_FALSE(status.has_value());
  EXPECT_EQ(listing, "b: test\nd: test\n");
}

// A fresh directory for one test, removed with its contents when the object goes out of scope.
// Tests declare it first so that it is destroyed last, after whatever uses its paths.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sharding-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it needs a writable string. It
    // returns a pointer into that same buffer, and the assignment copies the text before pattern
    // is destroyed.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Reads in binary mode so that the comparison sees the exact bytes. A file that cannot be opened
// gives the same empty result as an empty one, so existence has to be checked separately.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// No shard variables are set here, so both scenarios run. The files are looked at only after
// execute_run has returned, when the XML document is complete.
TEST(TestEnvironmentFiles, StatusFileIsCreatedAndXmlFileHoldsTheRunsJunitDocument) {
  const TempDir dir;
  const FakeEnvironment env{{"TEST_SHARD_STATUS_FILE", dir.file("status")}, {"XML_OUTPUT_FILE", dir.file("out.xml")}};
  const auto record = run_with(sequential(), scenarios_named({"a", "b"}), env);

  EXPECT_EQ(record.begun, (std::vector<std::string>{"a", "b"})) << "the run's own form still sees every event";
  EXPECT_TRUE(fs::exists(dir.file("status")));
  EXPECT_EQ(read_file(dir.file("out.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
            "errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"0\" ><testcase classname=\"integration\" name=\"a\" "
            "time=\"0\"/><testcase classname=\"integration\" name=\"b\" time=\"0\"/><system-out/><system-err/>"
            "</testsuite></testsuites>\n");
}

TEST(TestEnvironmentFiles, AFileThatCannotBeWrittenEndsTheRunBeforeItBegins) {
  const TempDir dir;
  for (const char* variable :
       {"TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_UNDECLARED_OUTPUTS_DIR"}) {
    SCOPED_TRACE(variable);
    // The directory "missing" is never created, so creating anything below it fails with ENOENT.
    // Each variable is set alone, to show that each one by itself stops the run.
    const FakeEnvironment env{{variable, dir.file("missing/file")}};
    NamesForm::Record record;
    RunTuning tuning;
    tuning.make_form = [&](const RunOptions&, std::size_t, std::size_t) {
      return std::make_unique<NamesForm>(record);
    };
    // Calls execute_run directly because run_with expects success. The empty list of begun names
    // shows that the failure came before the first test started.
    const auto result = execute_run(sequential(), scenarios_named({"a"}), tuning, env.accessor());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, IoError::Kind::Os);
    EXPECT_EQ(result.error().os_code, ENOENT);
    EXPECT_TRUE(record.begun.empty());
  }
}

TEST(TestEnvironmentFiles, TheStillRunningNoticeGoesIntoTheWarningsFileToo) {
  const TempDir dir;
  // Static: the scenario is a plain function.
  static std::string warnings;
  // Assigned separately from the declaration because a static is initialised only once; a repeated
  // run of this test has a new directory and needs the new path.
  warnings = dir.file("warnings");
  const FakeEnvironment env{{"TEST_WARNINGS_OUTPUT_FILE", warnings}};
  NamesForm::Record record;
  RunTuning tuning;
  // Makes the notice due after a millisecond. Its wording does not follow this setting, so the
  // lines checked below still say 60 seconds.
  tuning.notice_time = std::chrono::milliseconds(1);
  tuning.make_form = [&](const RunOptions&, std::size_t, std::size_t) { return std::make_unique<NamesForm>(record); };
  RunOptions options;
  options.test_threads = 2;
  auto entries = scenarios_named({"slow", "quick"});
  // Runs until its notice is in the file (a few seconds at most).
  entries[0].entry.test = [] {
    const auto noticed = [&] {
      std::error_code ec;
      // For a missing file file_size returns the largest value of its type, which is greater than
      // 0, so the error code has to be tested as well. It is tested second because the call on the
      // left is what sets it.
      return fs::file_size(warnings, ec) > 0 && !ec;
    };
    // Bounded at 5000 sleeps of a millisecond, so a notice that never arrives leads to a failed
    // check below and not to a hang.
    for (int i = 0; i < 5000 && !noticed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return TestResult{};
  };
  const auto result = execute_run(options, entries, tuning, env.accessor());
  ASSERT_TRUE(result.ok());
  // At a notice time this short, the quick one may get a notice too.
  const std::string noted = read_file(warnings);
  EXPECT_NE(noted.find("test slow has been running for over 60 seconds\n"), std::string::npos) << noted;
  std::istringstream lines(noted);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.ends_with(" has been running for over 60 seconds")) << line;
}

// Only the index goes into the name, not the total. Index 0 is still a shard and gets its own
// name, distinct from the unsharded one.
TEST(JsonStreamFile, IsNamedAfterTheShardWhenThereIsOne) {
  EXPECT_EQ(json_stream_file_name(std::nullopt), "scenarios.jsonl");
  EXPECT_EQ(json_stream_file_name(Shard{0, 4}), "scenarios.shard-0.jsonl");
  EXPECT_EQ(json_stream_file_name(Shard{3, 4}), "scenarios.shard-3.jsonl");
}

// A form that logs its events under a label and can fail one of them.
class LabelledForm final : public ReportFormatter {
 public:
  LabelledForm(std::string label, std::vector<std::string>& log, std::string failing = {}, bool verdict = true)
      : label_(std::move(label)), log_(log), failing_(std::move(failing)), verdict_(verdict) {}
  IoStatus on_discovery_begin() override { return note("discovery"); }
  IoStatus on_test_listed(const TestDescriptor&, std::string_view) override { return note("listed"); }
  IoStatus on_discovery_end(const ListingState&) override { return note("discovery end"); }
  IoStatus on_run_begin(std::size_t, std::optional<std::uint64_t>) override { return note("run"); }
  IoStatus on_test_begin(const TestDescriptor&) override { return note("begin"); }
  IoStatus on_test_long_running(const TestDescriptor&) override { return note("long"); }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, const CapturedOutput&,
                          const RunState&) override {
    return note("result");
  }
  IoResult<bool> on_run_end(RunState&) override {
    if (auto e = note("end")) return *e;
    return verdict_;
  }
  IoStatus on_merged_times(double, double) override { return note("times"); }

 private:
  // Logs the event before deciding whether to fail it, so a failing event still appears in the log
  // and the tests can see how far the tee got. An empty IoStatus means success.
  IoStatus note(const std::string& event) {
    log_.push_back(label_ + " " + event);
    if (event == failing_) return IoError::not_found(label_ + " failed");
    return std::nullopt;
  }
  std::string label_;
  std::vector<std::string>& log_;
  std::string failing_;
  bool verdict_;
};

TEST(TeeReport, EachEventReachesBothFormsInTurnUntilOneFails) {
  std::vector<std::string> log;
  TestDescriptor d;
  RunState state;
  // The two forms are given opposite verdicts, false and true, so the result tells which of them
  // the tee passes on.
  auto tee = make_tee_report(std::make_unique<LabelledForm>("first", log, "", false),
                             std::make_unique<LabelledForm>("second", log));
  EXPECT_FALSE(tee->on_run_begin(1, std::nullopt));
  EXPECT_FALSE(tee->on_test_result(d, OutcomeOk{}, std::nullopt, "", state));
  const auto verdict = tee->on_run_end(state);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(verdict.value()) << "the first form's verdict";
  EXPECT_EQ(log, (std::vector<std::string>{"first run", "second run", "first result", "second result", "first end",
                                           "second end"}));

  log.clear();
  auto failing_first = make_tee_report(std::make_unique<LabelledForm>("first", log, "begin"),
                                       std::make_unique<LabelledForm>("second", log));
  EXPECT_EQ(failing_first->on_test_begin(d)->message, "first failed");
  auto failing_second = make_tee_report(std::make_unique<LabelledForm>("first", log),
                                        std::make_unique<LabelledForm>("second", log, "end"));
  const auto ended = failing_second->on_run_end(state);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, "second failed");
  // A failing first form keeps the event from the second, so there is no "second begin". When the
  // second form fails, the first has already seen the event, and the error is returned in place of
  // the first form's verdict.
  EXPECT_EQ(log, (std::vector<std::string>{"first begin", "first end", "second end"}));
}

}  // namespace
}  // namespace scenario
