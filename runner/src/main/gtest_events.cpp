// GoogleTest's listeners and its view of the run: one TestInfo per
// registered scenario, the events around each test on the test's own
// thread, and the program's events on the main thread.

// GoogleTest's EXPECT_EQ and friends, not the runner's short names.
#define SCENARIO_NO_SHORT_NAMES

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/forced_unwind.hpp"
#include "core/scenario_context.hpp"
#include "main/gtest_run.hpp"

namespace scenario::gtest_detail {
namespace {

using ::testing::TestEventListener;
using ::testing::TestInfo;
using ::testing::TestPartResult;
using ::testing::TestSuite;
using ::testing::TimeInMillis;
using ::testing::UnitTest;

// Stands for the runner's own report in the listener list: it hears the
// events and does nothing with them.
class RunnerReport final : public ::testing::EmptyTestEventListener {};

// Milliseconds since the epoch, for the start timestamps listeners may show. Durations use
// steady_ms() instead, since the system clock can be set while tests run.
TimeInMillis wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Only differences between two of these values mean anything; the clock's zero point is
// unspecified.
TimeInMillis steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Listener output on the main thread stays in order with the runner's own
// writes, which go straight to the descriptor.
void flush_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

struct Events {
  // Every listener call and every change to a result is made under it.
  static std::recursive_mutex& lock() {
    // Recursive, because a listener called under the lock may ask for results or fail an
    // assertion, and both take the lock again on the same thread.
    static std::recursive_mutex mutex;
    return mutex;
  }

  struct Registry {
    // Owns the tests; suites, by_name and suite_of_ refer to them or to each other by plain
    // pointers, so entries must stay for the registry's whole life.
    std::vector<std::unique_ptr<TestInfo>> tests;
    std::vector<std::unique_ptr<TestSuite>> suites;
    // The keys come from full_name_ of TestInfo objects held on the heap, which stay where they
    // are when the vectors grow or the registry is moved.
    std::unordered_map<std::string_view, TestInfo*> by_name;
    std::vector<TestSuite*> started;  // in the order their first tests started
    // Set by program_ended(); from then on run_failed() answers from passed instead of looking
    // through the results.
    bool ended = false;
    bool passed = false;
    TimeInMillis start = 0;
    TimeInMillis steady_start = 0;
    TimeInMillis elapsed = 0;
  };

  // Built at first use, from the runner's registry (read by then: a
  // reflection call comes from main() or from a test).
  static Registry& registry() {
    static Registry r = build();
    return r;
  }

  // Makes one TestInfo for each registered scenario and groups them into suites by the part of the
  // name before the last "::". For example, "math::add::carries" gives the suite "math::add" and
  // the test "carries", while "alone" has no suite part and is a test named "alone".
  static Registry build() {
    Registry r;
    std::unordered_map<std::string_view, TestSuite*> suites;
    for (const RegisteredScenario* s : registered_scenarios()) {
      const std::string_view name = s->desc.name;
      const std::size_t split = name.rfind("::");
      auto info = std::unique_ptr<TestInfo>(new TestInfo);
      info->full_name_ = name;
      info->suite_ = split == std::string_view::npos ? std::string() : std::string(name.substr(0, split));
      info->name_ = split == std::string_view::npos ? name : name.substr(split + 2);
      info->file_ = s->desc.source_path;
      info->line_ = static_cast<int>(s->desc.start_line);
      info->disabled_ = disabled_if_named(name).what != Modifier::What::Nothing;
      // The slot is null the first time a prefix appears, so suites are listed in the order of
      // their first scenarios. All names without "::" share one slot. This map serves the building
      // only; its keys view the descriptors' names.
      TestSuite*& suite = suites[std::string_view(name.substr(0, split == std::string_view::npos ? 0 : split))];
      if (suite == nullptr) {
        r.suites.push_back(std::unique_ptr<TestSuite>(new TestSuite));
        suite = r.suites.back().get();
        suite->name_ = info->suite_;
      }
      info->suite_of_ = suite;
      suite->tests_.push_back(info.get());
      // emplace keeps an entry that is there already, so of two scenarios with the same full name
      // a lookup finds the first. The pointers are taken before the next line moves info away.
      r.by_name.emplace(info->full_name_, info.get());
      r.tests.push_back(std::move(info));
    }
    return r;
  }

  static std::vector<std::unique_ptr<TestEventListener>>& listeners() {
    return UnitTest::GetInstance()->listeners().listeners_;
  }

  // Start events go to the listeners in order, end events in reverse.
  template <class Call>
  static void forward(Call call) {
    auto& list = listeners();
    // Uses an index and reads size() each round, because a listener may append another during its
    // call, which can reallocate the vector. The newcomer then hears this event as well.
    for (std::size_t i = 0; i < list.size(); ++i) call_one(*list[i], call);
  }
  template <class Call>
  static void backward(Call call) {
    auto& list = listeners();
    // The decrement sits in the condition so that the unsigned index stops properly: three
    // listeners are called as 2, 1, 0, and an empty list ends the loop at once.
    for (std::size_t i = list.size(); i-- > 0;) call_one(*list[i], call);
  }

  // A fatal assertion in a listener ends that call only, as GoogleTest's
  // returns from it: the other listeners still hear the event, and the
  // failure stays the test's.
  template <class Call>
  static void call_one(TestEventListener& listener, Call& call) {
    try {
      // Only CheckFailure is held back here. Any other exception leaves forward() or backward()
      // immediately, and listeners not yet called miss the event.
      call(listener);
    } catch (const CheckFailure& failure) {
      detail::note_deferred_failure(failure.message());
    }
  }

  // The test whose scenario the calling thread works for (a thread the
  // test started too).
  static TestInfo* current() {
    // Null when the thread works for no scenario or the context's name is not in the registry.
    // Callers hold the lock.
    const ScenarioContext* context = current_scenario_context_pointer();
    if (context == nullptr) return nullptr;
    Registry& r = registry();
    const auto found = r.by_name.find(context->name());
    return found == r.by_name.end() ? nullptr : found->second;
  }

  static TestInfo* current_test() {
    const std::lock_guard hold(lock());
    return current();
  }

  static void test_starting(TestInfo* info) {
    if (info == nullptr) return;
    const std::lock_guard hold(lock());
    // These fields are set before any listener is called, so that OnTestStart sees a started test,
    // and test_ended() has a start to subtract even if a listener throws.
    info->should_run_ = true;
    info->result_.start_ = wall_clock_ms();
    info->result_.elapsed_ = steady_ms();  // the start, until the end
    failing_if_thrown(*info, [&] {
      TestSuite& suite = *info->suite_of_;
      if (!suite.started_) {
        // Marked and listed before the events go out: if a listener throws from OnTestSuiteStart,
        // the suite is not announced a second time by its next test, and program_ended() still
        // closes it.
        suite.started_ = true;
        registry().started.push_back(&suite);
        forward([&](TestEventListener& l) { l.OnTestSuiteStart(suite); });
        forward([&](TestEventListener& l) { l.OnTestCaseStart(suite); });
      }
      forward([&](TestEventListener& l) { l.OnTestStart(*info); });
    });
  }

  // A listener that throws (other than a failed assertion) fails the test:
  // the runner reports what it threw.
  template <class Call>
  static void failing_if_thrown(TestInfo& info, Call call) {
    // The mark is made before the exception goes on, so listeners that hear OnTestEnd afterwards
    // already find the test failed.
    try {
      call();
    } catch (...) {
      info.result_.failure_noted_ = true;
      throw;
    }
  }

  static void test_ended(TestInfo* info, bool escaping) {
    if (info == nullptr) return;
    const std::lock_guard hold(lock());
    // A failure can be noted without an exception leaving the test, so both sources are checked.
    // This must precede the listener calls, which may ask for Failed().
    if (escaping || detail::failure_noted()) info->result_.failure_noted_ = true;
    // Until now elapsed_ held the steady start time: a start of 5000 and an end at 5120 leave 120
    // ms.
    info->result_.elapsed_ = steady_ms() - info->result_.elapsed_;
    failing_if_thrown(*info, [&] { backward([&](TestEventListener& l) { l.OnTestEnd(*info); }); });
  }

  static void record_part(TestPartResult::Type type, SourcePosition where, const std::string& message) {
    // A failure raised inside OnTestPartResult reaches no listener: it
    // would call itself without end.
    thread_local bool in_part_result = false;
    const std::lock_guard hold(lock());
    const TestPartResult part(type, std::string(where.file).c_str(), static_cast<int>(where.line), message.c_str());
    // The part is stored before the check for nesting, so a failure raised inside OnTestPartResult
    // still counts against the test. On a thread that works for no test nothing is stored, but the
    // listeners are called all the same.
    if (TestInfo* info = current()) info->result_.parts_.push_back(part);
    if (in_part_result) return;
    // Set after the early return, and the Reset object is made after it too, so only the outermost
    // call clears the flag, also when a listener throws.
    in_part_result = true;
    struct Reset {
      ~Reset() { in_part_result = false; }
    } reset;
    forward([&](TestEventListener& l) { l.OnTestPartResult(part); });
  }

  static void program_starting() {
    const std::lock_guard hold(lock());
    Registry& r = registry();
    for (const auto& info : r.tests) {
      const std::string name = gtest_name(info->full_name_);
      // Asks with false in place of disabled_, so that being disabled does not count against the
      // match. program_ended() needs this answer to tell a disabled test that was asked for from
      // one the filter left out.
      info->matches_filter_ = selected_by_flags(name, false);
      info->should_run_ = selected_by_flags(name, info->disabled_);
    }
    r.start = wall_clock_ms();
    r.steady_start = steady_ms();
    const UnitTest& unit = *UnitTest::GetInstance();
    forward([&](TestEventListener& l) { l.OnTestProgramStart(unit); });
    forward([&](TestEventListener& l) { l.OnTestIterationStart(unit, 0); });
    forward([&](TestEventListener& l) { l.OnEnvironmentsSetUpStart(unit); });
    // The runner has no environments to set up between these two events; they are sent as a pair
    // so that listeners get the full sequence, the end in reverse order.
    backward([&](TestEventListener& l) { l.OnEnvironmentsSetUpEnd(unit); });
    flush_standard_output();
  }

  static void program_ended(bool passed) {
    const std::lock_guard hold(lock());
    Registry& r = registry();
    r.ended = true;
    r.passed = passed;
    // Taken before the closing events, so the time listeners spend on those is left out and
    // elapsed_time() is ready when they ask.
    r.elapsed = steady_ms() - r.steady_start;
    // From here on, should_run() says whether the test ran.
    for (const auto& info : r.tests) info->should_run_ = info->result_.start_ != 0;
    const UnitTest& unit = *UnitTest::GetInstance();
    // Suites get their end events here, not after their last test. A suite none of whose tests
    // started is not in this list, so it gets neither end events nor OnTestDisabled.
    for (TestSuite* suite : r.started) {
      // A disabled test may have run after all if the flags allowed it; a start of 0 shows that it
      // did not.
      for (TestInfo* info : suite->tests_)
        if (info->disabled_ && info->matches_filter_ && info->result_.start_ == 0)
          forward([&](TestEventListener& l) { l.OnTestDisabled(*info); });
      backward([&](TestEventListener& l) { l.OnTestSuiteEnd(*suite); });
      backward([&](TestEventListener& l) { l.OnTestCaseEnd(*suite); });
    }
    forward([&](TestEventListener& l) { l.OnEnvironmentsTearDownStart(unit); });
    backward([&](TestEventListener& l) { l.OnEnvironmentsTearDownEnd(unit); });
    backward([&](TestEventListener& l) { l.OnTestIterationEnd(unit, 0); });
    backward([&](TestEventListener& l) { l.OnTestProgramEnd(unit); });
    flush_standard_output();
  }

  // Items are held by pointer of either kind.
  template <class Items, class Counts>
  static int count(const Items& items, Counts counts) {
    // Held across the whole count so that results cannot change between items; the predicates may
    // take the lock again.
    const std::lock_guard hold(lock());
    int n = 0;
    for (const auto& item : items) n += counts(*item) ? 1 : 0;
    return n;
  }

  // should_run() comes first in these three so that tests outside the selection, and after the run
  // those that did not start, stay out of the counts.
  static bool passed_test(const TestInfo& t) { return t.should_run() && t.result()->Passed(); }
  static bool skipped_test(const TestInfo& t) { return t.should_run() && t.result()->Skipped(); }
  static bool failed_test(const TestInfo& t) { return t.should_run() && t.result()->Failed(); }

  static bool run_failed() {
    const std::lock_guard hold(lock());
    const Registry& r = registry();
    // Once the run has ended the runner's verdict stands, even where no single result shows a
    // failure.
    if (r.ended) return !r.passed;
    for (const auto& info : r.tests)
      if (info->result_.Failed()) return true;
    return false;
  }

  static const TestSuite* suite_at(int i) {
    const Registry& r = registry();
    return i >= 0 && static_cast<std::size_t>(i) < r.suites.size() ? r.suites[static_cast<std::size_t>(i)].get()
                                                                   : nullptr;
  }

  static bool disabled(const TestInfo& info) { return info.disabled_; }
  static const TestSuite* suite_of(const TestInfo& info) { return info.suite_of_; }
  static TimeInMillis run_start() { return registry().start; }
  static TimeInMillis run_elapsed() { return registry().elapsed; }

  static bool own_listeners() {
    const std::lock_guard hold(lock());
    const auto& list = UnitTest::GetInstance()->listeners();
    // The runner's own entry does not count while it is listed. With it, one entry gives false and
    // two give true; once it is released, a single entry is enough.
    return list.listeners_.size() > (list.printer_ != nullptr ? 1u : 0u);
  }

  static bool printer_kept() {
    const std::lock_guard hold(lock());
    return UnitTest::GetInstance()->listeners().printer_ != nullptr;
  }
};

namespace {

bool ran(const TestInfo& t) { return t.should_run(); }

}  // namespace

// A test that heard OnTestStart hears OnTestEnd, also when a listener's
// OnTestStart threw and so ended it before its fixture was built.
SCENARIO_LETS_FORCED_UNWIND_THROUGH void run_with_events(void (*test)()) {
  TestInfo* info = Events::current_test();
  try {
    Events::test_starting(info);
    test();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Passing true marks the test failed before its listeners hear OnTestEnd; the rethrow then
    // leaves the exception itself to the caller.
    Events::test_ended(info, true);
    throw;
  }
  // Outside the try block, so that an exception from a listener's OnTestEnd does not end the test
  // a second time.
  Events::test_ended(info, false);
}

// Hands the message on unchanged; report_part() is the way in that adds GoogleTest's wording.
void record_part(TestPartResult::Type type, SourcePosition where, const std::string& message) {
  Events::record_part(type, where, message);
}

void report_part(TestPartResult::Type type, SourcePosition where, const std::string& message) {
  // GoogleTest's texts: "Succeeded", then the streamed message on a line
  // of its own; a skip is its message alone.
  if (type == TestPartResult::kSuccess)
    Events::record_part(type, where, message.empty() ? "Succeeded" : "Succeeded\n" + message);
  else
    Events::record_part(type, where, message);
}

bool own_listeners() { return Events::own_listeners(); }
bool report_printer_kept() { return Events::printer_kept(); }
void program_starting() { Events::program_starting(); }
void program_ended(bool passed) { Events::program_ended(passed); }

}  // namespace scenario::gtest_detail

namespace testing {

using ::scenario::gtest_detail::Events;
using ::scenario::gtest_detail::ran;

TestPartResult::TestPartResult(Type type, const char* file_name, int line_number, const char* message)
    : type_(type), file_(file_name == nullptr ? "" : file_name), line_(line_number), message_(message) {}

int TestResult::total_part_count() const {
  const std::lock_guard hold(Events::lock());
  return static_cast<int>(parts_.size());
}

// Takes the question as a pointer to member, so the queries below share one locked scan. Without
// any parts the answer is false.
bool TestResult::has_part(bool (TestPartResult::*kind)() const) const {
  const std::lock_guard hold(Events::lock());
  for (const TestPartResult& part : parts_)
    if ((part.*kind)()) return true;
  return false;
}

// A failure outweighs a skip: a test with both kinds of part is failed, not skipped.
bool TestResult::Skipped() const { return !Failed() && has_part(&TestPartResult::skipped); }

bool TestResult::Failed() const {
  const std::lock_guard hold(Events::lock());
  // failure_noted_ covers failures that left no part behind, such as an exception that escaped the
  // test.
  return failure_noted_ || has_part(&TestPartResult::failed);
}

// Looks at the parts alone, so a failure known only through failure_noted_ makes Failed() true but
// not this.
bool TestResult::HasFatalFailure() const { return has_part(&TestPartResult::fatally_failed); }

bool TestResult::HasNonfatalFailure() const { return has_part(&TestPartResult::nonfatally_failed); }

TimeInMillis TestResult::elapsed_time() const {
  const std::lock_guard hold(Events::lock());
  return elapsed_;
}

TimeInMillis TestResult::start_timestamp() const {
  const std::lock_guard hold(Events::lock());
  return start_;
}

const TestPartResult& TestResult::GetTestPartResult(int i) const {
  const std::lock_guard hold(Events::lock());
  // at() throws std::out_of_range for a bad index. A negative i turns into a huge one and is
  // refused the same way.
  return parts_.at(static_cast<std::size_t>(i));
}

int TestSuite::successful_test_count() const { return Events::count(tests_, Events::passed_test); }
int TestSuite::skipped_test_count() const { return Events::count(tests_, Events::skipped_test); }
int TestSuite::failed_test_count() const { return Events::count(tests_, Events::failed_test); }
int TestSuite::disabled_test_count() const { return Events::count(tests_, Events::disabled); }
int TestSuite::test_to_run_count() const { return Events::count(tests_, ran); }

// The sum of the tests' own times, not the span of the suite: two finished tests of 30 and 50 ms
// give 80 even if they overlapped.
TimeInMillis TestSuite::elapsed_time() const {
  const std::lock_guard hold(Events::lock());
  TimeInMillis total = 0;
  for (const TestInfo* t : tests_) total += t->result()->elapsed_time();
  return total;
}

TimeInMillis TestSuite::start_timestamp() const {
  const std::lock_guard hold(Events::lock());
  TimeInMillis first = 0;
  for (const TestInfo* t : tests_) {
    const TimeInMillis start = t->result()->start_timestamp();
    // A start of 0 means not started and is passed over: starts of 0, 700 and 500 give 500. If no
    // test has started the result stays 0.
    if (start != 0 && (first == 0 || start < first)) first = start;
  }
  return first;
}

const TestInfo* TestSuite::GetTestInfo(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < tests_.size() ? tests_[static_cast<std::size_t>(i)] : nullptr;
}

// The runner's entry is put in first, so it is called first for start events and last for end
// events. printer_ only points at it; the list owns it.
TestEventListeners::TestEventListeners() {
  listeners_.push_back(std::make_unique<::scenario::gtest_detail::RunnerReport>());
  printer_ = listeners_.back().get();
}

TestEventListeners::~TestEventListeners() = default;

void TestEventListeners::Append(TestEventListener* listener) {
  const std::lock_guard hold(Events::lock());
  // The list takes ownership and deletes the listener with itself, unless Release() hands it back
  // first.
  listeners_.emplace_back(listener);
}

TestEventListener* TestEventListeners::Release(TestEventListener* listener) {
  const std::lock_guard hold(Events::lock());
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->get() != listener) continue;
    // Ownership must be given up before the erase, which would otherwise delete the listener being
    // returned to the caller.
    it->release();
    listeners_.erase(it);
    // Cleared so that printer_kept() turns false and own_listeners() no longer subtracts an entry
    // that is gone.
    if (listener == printer_) printer_ = nullptr;
    return listener;
  }
  return nullptr;
}

UnitTest* UnitTest::GetInstance() {
  static UnitTest instance;
  return &instance;
}

int UnitTest::successful_test_suite_count() const {
  return Events::count(Events::registry().suites, [](const TestSuite& s) { return s.should_run() && s.Passed(); });
}
int UnitTest::failed_test_suite_count() const {
  return Events::count(Events::registry().suites, [](const TestSuite& s) { return s.should_run() && s.Failed(); });
}
int UnitTest::total_test_suite_count() const { return static_cast<int>(Events::registry().suites.size()); }
int UnitTest::test_suite_to_run_count() const {
  return Events::count(Events::registry().suites, [](const TestSuite& s) { return s.should_run(); });
}
int UnitTest::successful_test_count() const { return Events::count(Events::registry().tests, Events::passed_test); }
int UnitTest::skipped_test_count() const { return Events::count(Events::registry().tests, Events::skipped_test); }
int UnitTest::failed_test_count() const { return Events::count(Events::registry().tests, Events::failed_test); }
int UnitTest::disabled_test_count() const { return Events::count(Events::registry().tests, Events::disabled); }
int UnitTest::total_test_count() const { return static_cast<int>(Events::registry().tests.size()); }
int UnitTest::test_to_run_count() const { return Events::count(Events::registry().tests, ran); }
TimeInMillis UnitTest::start_timestamp() const { return Events::run_start(); }
TimeInMillis UnitTest::elapsed_time() const { return Events::run_elapsed(); }
bool UnitTest::Failed() const { return Events::run_failed(); }
const TestSuite* UnitTest::GetTestSuite(int i) const { return Events::suite_at(i); }

// The answer depends on the calling thread: threads a test started get that test, and a thread
// outside any scenario gets null.
const TestInfo* UnitTest::current_test_info() const {
  const std::lock_guard hold(Events::lock());
  return Events::current();
}

const TestSuite* UnitTest::current_test_suite() const {
  const TestInfo* info = current_test_info();
  return info == nullptr ? nullptr : Events::suite_of(*info);
}

}  // namespace testing
