// The run flow driven with a recording report form: which operations it
// calls in which order, what it counts, and how it selects and orders.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "cli_test_support.hpp"
#include "core/fatal.hpp"
#include "core/capture.hpp"
#include "run/run_flow.hpp"
#include "scenario/check.hpp"

namespace {

using namespace scenario;
using namespace std::chrono_literals;

// Records each operation as one line, e.g. "begin a", "result a ok".
class RecordingForm final : public ReportFormatter {
 public:
  // Kept outside the form because the run is handed ownership of the form, while the tests read
  // the record after the run has returned.
  struct Record {
    std::vector<std::string> log;
    std::vector<std::size_t> counted_before;  // results counted when each result arrived
    std::size_t failures_at_end = 0;
    std::size_t successes_at_end = 0;
    std::vector<std::string> failure_texts;    // output then note, as the failures section shows them
    std::vector<const char*> output_bytes;     // where each result's output was held
    std::vector<const char*> record_bytes;     // where the records held them at the end
    std::optional<std::string> fail_at;        // the operation, as logged, that fails with EPIPE
  };
  explicit RecordingForm(Record& record) : record_(record), log_(record.log) {}
  IoStatus on_discovery_begin() override { return note("discovery"); }
  IoStatus on_test_listed(const TestDescriptor& d, std::string_view kind) override {
    return note("listed " + std::string(d.name) + " " + std::string(kind));
  }
  IoStatus on_discovery_end(const ListingState&) override { return note("discovery end"); }
  IoStatus on_run_begin(std::size_t n, std::optional<std::uint64_t> seed) override {
    return note("run " + std::to_string(n) + (seed ? " seed " + std::to_string(*seed) : ""));
  }
  IoStatus on_test_begin(const TestDescriptor& d) override { return note("begin " + std::string(d.name)); }
  IoStatus on_test_long_running(const TestDescriptor& d) override { return note("long " + std::string(d.name)); }
  IoStatus on_test_result(const TestDescriptor& d, const TestOutcome& o, std::optional<Duration>,
                          const CapturedOutput& output, const RunState& s) override {
    // Indexed by the position of the outcome's alternative, so the words must stay in the order of
    // TestOutcome's alternatives, with one word for each.
    static const char* names[] = {"ok", "failed", "failed-msg", "ignored", "bench", "timeout"};
    // Summed from the state as handed over, before the form returns, so it shows whether the
    // current result was already included.
    record_.counted_before.push_back(s.passed + s.failed + s.ignored + s.measured);
    std::string line = "result " + std::string(d.name) + " " + names[o.index()];
    if (!output.empty()) line += " [" + std::string(output) + "]";
    // Only the address is kept, to be compared with the one in the records at the end. It is not
    // read through, as the buffer may be gone by then.
    if (!output.empty()) record_.output_bytes.push_back(output.view().data());
    return note(line);
  }
  // The status of the note is dropped, so a fail_at that names the "end" line makes nothing fail.
  // The value returned is the run's verdict: true while no scenario failed.
  IoResult<bool> on_run_end(RunState& s) override {
    (void)note("end " + std::to_string(s.passed) + "/" + std::to_string(s.failed) + "/" +
               std::to_string(s.ignored) + "/" + std::to_string(s.filtered_out) + " of " + std::to_string(s.total));
    record_.failures_at_end = s.failures.size();
    record_.successes_at_end = s.successes.size();
    for (const RunRecord& r : s.failures) record_.failure_texts.push_back(std::string(r.output) + r.note);
    // Passed records come before failed ones. A test that compares these addresses with
    // output_bytes must therefore run its passing scenarios first.
    for (const auto* list : {&s.successes, &s.failures})
      for (const RunRecord& r : *list)
        if (!r.output.empty()) record_.record_bytes.push_back(r.output.view().data());
    return s.failed == 0;
  }
  IoStatus on_merged_times(double, double) override { return std::nullopt; }


 private:
  Record& record_;
  // Logs the line even when it is the one to fail, so the failing operation is the last entry if
  // the run stops there. The comparison has to come before the line is moved into the log.
  IoStatus note(std::string line) {
    const bool fails = line == record_.fail_at;
    log_.push_back(std::move(line));
    if (fails) return IoError::from_errno(EPIPE);
    return std::nullopt;
  }
  std::vector<std::string>& log_;
};

// By default the scenario passes at once. The function is a plain one, so a lambda given here
// can't capture and must reach shared data through statics.
RegisteredScenario scenario_named(std::string_view name, TestFunction fn = [] { return TestResult{}; }) {
  RegisteredScenario s;
  s.desc.name = name;
  s.desc.test_type = TestKind::Integration;
  s.entry.test = fn;
  return s;
}

// A returned text is a failure of the ordinary kind, logged as "failed"; "failed-msg" is for
// failures that the runner words itself.
TestResult fails() { return std::string("bad"); }

// Both log and the lambda in tuning refer to this very object, so a copied or moved harness would
// still write to the old one. Each run gets a new harness, which also starts with an empty log.
struct Harness {
  RecordingForm::Record record;
  std::vector<std::string>& log = record.log;
  RunTuning tuning;
  Harness() {
    tuning.make_form = [this](const RunOptions&, std::size_t, std::size_t) {
      return std::make_unique<RecordingForm>(record);
    };
  }
  // The function passed last answers with no value whatever it is asked.
  IoResult<bool> run(const RunOptions& options, const std::vector<RegisteredScenario>& entries) {
    return execute_run(options, entries, tuning, [](std::string_view) { return std::optional<std::string>(); });
  }
};

// One worker, so that the order of the logged lines is fixed and can be compared whole.
RunOptions sequential() {
  RunOptions o;
  o.test_threads = 1;
  return o;
}

// Fresh threads and reused ones (whose workers report themselves) alike.
constexpr bool kBothModes[] = {false, true};

RunOptions sequential(bool reuse) {
  RunOptions o = sequential();
  o.reuse_threads = reuse;
  return o;
}

TEST(RunFlow, SequentialRunCallsTheFormInEventOrderAndCountsAfterEachResult) {
  for (const bool reuse : kBothModes) {
    Harness h;
    // A failing scenario is not an error of the run: the result is ok and its value, the verdict,
    // is false.
    const auto result = h.run(sequential(reuse), {scenario_named("a"), scenario_named("b", fails)});
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
    EXPECT_EQ(h.log, (std::vector<std::string>{"run 2", "begin a", "result a ok", "begin b", "result b failed",
                                                "end 1/1/0/0 of 2"}))
        << reuse;
    // The form sees the state as it was before the current completion.
    EXPECT_EQ(h.record.counted_before, (std::vector<std::size_t>{0, 1})) << reuse;
  }
}

// The first report operation that fails ends the run with its error: no
// further operation, and no worker left waiting for one.
TEST(RunFlow, AFailedReportOperationEndsTheRunWithItsError) {
  // A start, a passing result and a failing result, so that the run is stopped at each of these
  // kinds of operation.
  const std::vector<std::string> failing = {"begin b", "result a ok", "result b failed"};
  for (const bool reuse : kBothModes)
    for (const std::size_t workers : {1u, 3u})
      for (const std::string& operation : failing) {
        Harness h;
        h.record.fail_at = operation;
        RunOptions o = sequential(reuse);
        o.test_threads = workers;
        // "c" and "d" leave work to be done after the failing operation. A last log line equal to
        // that operation shows that none of it was reported and that the run's end was not either.
        // That the call returns at all shows that no worker is stuck.
        const auto result =
            h.run(o, {scenario_named("a"), scenario_named("b", fails), scenario_named("c"), scenario_named("d")});
        ASSERT_FALSE(result.ok()) << operation << reuse << workers;
        EXPECT_EQ(result.error().os_code, EPIPE);
        EXPECT_EQ(h.log.back(), operation) << reuse << workers;
      }
}

// A passed scenario's record is kept only when its output will be shown,
// and a kept output is the very buffer the form was handed, not a copy.
TEST(RunFlow, KeepsPassedRecordsOnlyForShownOutputAndHoldsEachOutputOnce) {
  const auto prints_and_passes = [] {
    std::cout << "passing output";
    return TestResult{};
  };
  const auto prints_and_fails = [] {
    std::cout << "failing output";
    return TestResult{std::string("bad")};
  };
  // Has to precede the runs: what the scenarios print to std::cout reaches the form as captured
  // output only once the router is in place.
  install_capture_router();
  for (const bool show_output : {false, true}) {
    Harness h;
    RunOptions options = sequential();
    options.show_output = show_output;
    ASSERT_TRUE(h.run(options, {scenario_named("p", prints_and_passes), scenario_named("f", prints_and_fails),
                                scenario_named("q")})
                    .ok());
    // With the output shown, both passed scenarios are kept, "q" as well although it printed
    // nothing. The failed one is kept either way.
    EXPECT_EQ(h.record.successes_at_end, show_output ? 2u : 0u) << show_output;
    EXPECT_EQ(h.record.failures_at_end, 1u) << show_output;
    // "q" has no output and adds no address, so index 0 is the output of "p" and index 1 that of
    // "f".
    ASSERT_EQ(h.record.output_bytes.size(), 2u);
    const std::vector<const char*> kept =
        show_output ? h.record.output_bytes : std::vector<const char*>{h.record.output_bytes[1]};
    EXPECT_EQ(h.record.record_bytes, kept) << show_output;
  }
}

// A name is selected when it matches at least one filter, or when there are no filters, and
// matches no skip text.
TEST(RunFlow, SelectionCountsWhatItLeavesOut) {
  const std::vector<RegisteredScenario> entries = {scenario_named("alpha"), scenario_named("alphabet"),
                                                   scenario_named("beta")};
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string> selected;
  };
  // Matching is by substring, or by the whole name with exact, which applies to the skip texts
  // too: skipping "alpha" exactly leaves "alphabet". With the filters "a" and "zzz" all three
  // names match "a", then "bet" takes out "alphabet" and "beta". An empty filter is part of every
  // name, and case counts.
  const Case cases[] = {
      {{}, {}, false, {"alpha", "alphabet", "beta"}},
      {{"alpha"}, {}, false, {"alpha", "alphabet"}},
      {{"alpha"}, {}, true, {"alpha"}},
      {{"a", "zzz"}, {"bet"}, false, {"alpha"}},
      {{}, {"alpha"}, true, {"alphabet", "beta"}},
      {{""}, {}, false, {"alpha", "alphabet", "beta"}},
      {{"Alpha"}, {}, false, {}},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.filters = c.filters;
    o.skip = c.skip;
    o.exact = c.exact;
    std::vector<std::string> names;
    for (const auto& e : select_entries(o, entries)) names.emplace_back(e.desc.name);
    EXPECT_EQ(names, c.selected);
  }
}

TEST(RunFlow, IgnoredModesAndShouldPanicExclusion) {
  auto ignored = scenario_named("ignored");
  ignored.desc.ignore = true;
  auto panics = scenario_named("panics");
  panics.desc.should_panic = PanicExpectation::expected();
  const std::vector<RegisteredScenario> entries = {scenario_named("plain"), ignored, panics};

  RunOptions only;
  only.ignored_mode = IgnoredMode::Only;
  // Only the ignored scenario is chosen, and its ignore flag is cleared in the selected copy, as
  // otherwise it would be reported as ignored rather than run.
  const auto selected = select_entries(only, entries);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].desc.name, "ignored");
  EXPECT_FALSE(selected[0].desc.ignore);

  RunOptions include;
  include.ignored_mode = IgnoredMode::Include;
  include.exclude_should_panic = true;
  const auto included = select_entries(include, entries);
  // "plain" and "ignored" remain in their order, so index 1 is the once ignored scenario, now set
  // to run. The one that expects a panic is left out.
  ASSERT_EQ(included.size(), 2u);
  EXPECT_FALSE(included[1].desc.ignore);
}

TEST(RunFlow, EmptySelectionBeginsAndEndsAtOnce) {
  for (const bool reuse : kBothModes)
    for (const std::size_t workers : {1u, 3u}) {
      Harness h;
      RunOptions o = sequential(reuse);
      o.test_threads = workers;
      o.filters = {"nothing"};
      o.exact = true;
      const auto result = h.run(o, {scenario_named("a"), scenario_named("b")});
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(result.value());
      // Both scenarios are counted as filtered out, while the total after "of" counts only
      // selected ones and is zero. A run of nothing is a success.
      EXPECT_EQ(h.log, (std::vector<std::string>{"run 0", "end 0/0/0/2 of 0"})) << reuse << workers;
    }
}

TEST(RunFlow, BenchWithoutTestReportsEveryScenarioIgnoredWithoutRunningIt) {
  for (const bool reuse : kBothModes)
    for (const std::size_t workers : {1u, 3u}) {
      Harness h;
      RunOptions o = sequential(reuse);
      o.test_threads = workers;
      o.bench = true;
      o.run_tests = false;
      static std::atomic<int> calls;  // static: an entry is a plain function, it captures nothing
      // The counter is shared by all four rounds, so each must start from zero.
      calls = 0;
      const auto counting = [] {
        ++calls;
        return TestResult{};
      };
      const auto result = h.run(o, {scenario_named("a", counting), scenario_named("b", counting)});
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(result.value());
      // Two ignored results with no call made show that the scenarios were reported without being
      // entered, and the verdict is still a success.
      EXPECT_EQ(calls.load(), 0);
      EXPECT_EQ(h.log.back(), "end 0/0/2/0 of 2") << reuse << workers;
    }
}

// With one worker the second scenario is never started. With two it may be running when the first
// fails, and the run must return without waiting for it: it is released only after the run
// returns, so a run that joined its worker would hang here.
TEST(RunFlow, FailFastStopsAfterTheFirstFailureInBothModes) {
  for (const bool reuse : kBothModes)
  for (std::size_t workers : {1u, 2u}) {
    Harness h;
    RunOptions o;
    o.reuse_threads = reuse;
    o.test_threads = workers;
    o.fail_fast = true;
    // Static: the abandoned worker may still read it after this test ends.
    static std::atomic<bool> release;
    // Reset for each round. A worker left from the round before that had not yet seen true would
    // read this false and wait on, which is what the pause at the end of the round makes unlikely.
    release = false;
    const auto waits = [] {
      while (!release) std::this_thread::sleep_for(1ms);
      return TestResult{};
    };
    const auto result = h.run(o, {scenario_named("first", fails), scenario_named("second", waits)});
    release = true;
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
    // The total stays at the two selected, but only the failure is counted; the second scenario
    // appears in no count.
    EXPECT_EQ(h.log.back(), "end 0/1/0/0 of 2") << workers << reuse;
    std::this_thread::sleep_for(20ms);  // let the abandoned worker finish
  }
}

TEST(RunFlow, ParallelRunGivesOneNoticePerLongScenarioAndNoneSequentially) {
  for (const bool reuse : kBothModes)
  for (std::size_t workers : {1u, 4u}) {
    Harness h;
    // The slow scenario sleeps for 120 ms, six times this limit, so a notice that was repeated
    // would show up as more than one.
    h.tuning.notice_time = 20ms;
    RunOptions o;
    o.reuse_threads = reuse;
    o.test_threads = workers;
    const auto slow = [] {
      std::this_thread::sleep_for(120ms);
      return TestResult{};
    };
    const auto result = h.run(o, {scenario_named("slow", slow), scenario_named("quick")});
    ASSERT_TRUE(result.ok());
    const auto notices = std::count(h.log.begin(), h.log.end(), "long slow");
    // With one worker there is no notice, however long the scenario takes.
    EXPECT_EQ(notices, workers == 1 ? 0 : 1) << workers << reuse;
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "long quick"), 0);
    if (workers > 1) {
      // The notice comes while the scenario runs, before its result.
      const auto notice = std::find(h.log.begin(), h.log.end(), "long slow");
      const auto result_line = std::find(h.log.begin(), h.log.end(), "result slow ok");
      EXPECT_LT(notice, result_line);
    }
  }
}

TEST(RunFlow, FailureWithMessageIsCountedWithItsNote) {
  Harness h;
  auto s = scenario_named("panics_not");
  s.desc.should_panic = PanicExpectation::expected();
  const auto result = h.run(sequential(), {s});
  ASSERT_TRUE(result.ok());
  // Index 0 is the run's start and index 1 the scenario's start, so the result is the third line.
  EXPECT_EQ(h.log[2], "result panics_not failed-msg");
  EXPECT_EQ(h.record.failures_at_end, 1u);
  // The scenario printed nothing, so the text is the note alone.
  EXPECT_EQ(h.record.failure_texts, (std::vector<std::string>{"note: test did not panic as expected"}));
}

// The order a seed gives depends only on the seed and the names, whatever
// the worker count; these orders are pinned so that a seed reproduces a run
// across versions (cross-checked with an independent implementation of the
// hash and the shuffle).
TEST(Shuffle, SeedsGivePinnedOrders) {
  std::vector<RegisteredScenario> entries;
  for (const char* n : {"a", "b", "c", "d", "e"}) entries.push_back(scenario_named(n));
  // The queue is built anew for each call because the shuffle reorders it in place. It points into
  // entries, which must not grow once a queue exists.
  const auto order = [&](std::uint64_t seed) {
    std::vector<std::pair<TestId, const RegisteredScenario*>> queue;
    for (std::size_t i = 0; i < entries.size(); ++i) queue.emplace_back(i, &entries[i]);
    shuffle_entries(seed, queue);
    std::string names;
    for (const auto& q : queue) names += q.second->desc.name;
    return names;
  };
  // The same seed twice shows that no state is carried from one shuffle to the next.
  EXPECT_EQ(order(0), order(0));
  EXPECT_EQ(order(0), "bdeac");
  EXPECT_EQ(order(7), "aebdc");
  EXPECT_EQ(order(42), "cebda");
  EXPECT_NE(order(1), order(2));
}

TEST(Shuffle, RunOrderIsTheSameForEveryWorkerCount) {
  std::vector<std::string> starts[2];
  for (int k = 0; k < 2; ++k) {
    Harness h;
    RunOptions o;
    o.test_threads = k == 0 ? 1 : 3;
    o.shuffle_seed = 99;
    std::vector<RegisteredScenario> entries;
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) entries.push_back(scenario_named(n));
    ASSERT_TRUE(h.run(o, entries).ok());
    EXPECT_EQ(h.log.front(), "run 6 seed 99");
    for (const auto& l : h.log)
      if (l.rfind("begin ", 0) == 0) starts[k].push_back(l);
  }
  EXPECT_EQ(starts[0], starts[1]);
}

TEST(ShuffleSeed, WallClockSecondsAndNanosecondsInUnsigned64BitArithmetic) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::uint64_t seed;
  };
  // The seed is seconds times 1,000,000,000 plus nanoseconds, modulo 2^64. In the last case that
  // is 18,446,744,074,000,000,001 less 18,446,744,073,709,551,616, which leaves 290,448,385.
  // Signed arithmetic would already overflow at 9,223,372,037 seconds.
  const Case cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {1'700'000'000, 123'456'789, 1'700'000'000'123'456'789},
      // The last nanosecond that a signed 64-bit count holds (April 2262), and
      // the second after it.
      {9'223'372'036, 854'775'807, 9'223'372'036'854'775'807},
      {9'223'372'037, 0, 9'223'372'037'000'000'000u},
      {10'413'792'000, 999'999'999, 10'413'792'000'999'999'999u},  // 2300-01-01
      // Past 2^64 nanoseconds (the year 2554) only the low 64 bits remain.
      {18'446'744'074, 1, 290'448'385},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " s " << c.nanoseconds << " ns");
    EXPECT_EQ(seed_from_wall_clock(c.seconds, c.nanoseconds), c.seed);
  }
}

TEST(ShuffleSeed, AClockBefore1970IsAFatalError) {
  // Holds back what is written to the error stream during the call. It is finished before the
  // comparison, so that a failed expectation is not caught in it as well.
  scenario::testing::FdCapture err(STDERR_FILENO);
  // Stands if nothing is thrown, so that a missing error fails the comparison below. The time
  // tried is the last nanosecond before 1970: minus one second plus 999,999,999 ns.
  std::string message = "(no fatal error)";
  try {
    (void)seed_from_wall_clock(-1, 999'999'999);
  } catch (const FatalError& e) {
    message = e.what();
  }
  (void)err.finish();
  EXPECT_EQ(message, "Failed to get system time: the clock is set before 1970-01-01");
}

}  // namespace
