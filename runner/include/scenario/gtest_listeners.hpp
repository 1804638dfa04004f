#pragma once
// GoogleTest's event listeners and its view of the run (UnitTest, TestSuite,
// TestInfo, TestResult, TestPartResult) over the runner; scenario/gtest.hpp
// includes it. The runner's own report is GoogleTest's default printer:
// releasing default_result_printer() turns it off.
//
// Where each event is called:
// - on the main thread, in RUN_ALL_TESTS() before the run:
//   OnTestProgramStart, OnTestIterationStart (iteration 0),
//   OnEnvironmentsSetUpStart, OnEnvironmentsSetUpEnd;
// - on the test's own thread, as part of the test (what a listener prints
//   there is captured with the test's output, and a failure it raises is the
//   test's): OnTestSuiteStart and OnTestCaseStart before the first test of
//   the suite that starts, OnTestStart before the fixture is built,
//   OnTestPartResult for each failed assertion, SUCCEED() and GTEST_SKIP()
//   (on the thread that raised it), OnTestEnd after the fixture is gone;
// - on the main thread after the run, for each suite that started, in the
//   order they started: OnTestDisabled for each of its disabled tests that
//   --gtest_filter selects, then OnTestSuiteEnd and OnTestCaseEnd; then
//   OnEnvironmentsTearDownStart, OnEnvironmentsTearDownEnd,
//   OnTestIterationEnd, OnTestProgramEnd.
// Calls are serialized (one lock, taken again freely by the thread that
// holds it), so no two listener calls run at once; in a parallel run the
// events of different tests interleave. Start events reach the listeners in the order they were appended, end
// events in the reverse order, as in GoogleTest.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace scenario::gtest_detail {
struct Events;
}  // namespace scenario::gtest_detail

namespace testing {

using TimeInMillis = std::int64_t;

class UnitTest;
class TestSuite;
using TestCase = TestSuite;

// One assertion's outcome, as a listener's OnTestPartResult sees it.
class TestPartResult {
 public:
  enum Type { kSuccess, kNonFatalFailure, kFatalFailure, kSkip };

  TestPartResult(Type type, const char* file_name, int line_number, const char* message);

  Type type() const { return type_; }
  // Null when the part has no place.
  const char* file_name() const { return file_.empty() ? nullptr : file_.c_str(); }
  int line_number() const { return line_; }
  const char* summary() const { return message_.c_str(); }
  const char* message() const { return message_.c_str(); }
  bool skipped() const { return type_ == kSkip; }
  bool passed() const { return type_ == kSuccess; }
  bool nonfatally_failed() const { return type_ == kNonFatalFailure; }
  bool fatally_failed() const { return type_ == kFatalFailure; }
  bool failed() const { return fatally_failed() || nonfatally_failed(); }

 private:
  Type type_;
  std::string file_;
  int line_;
  std::string message_;
};

// A test's parts so far. It also counts as failed when the runner ended it
// with a failure of its own (an exception that escaped the body, a check of
// the runner's own), which has no part.
class TestResult {
 public:
  TestResult() = default;
  TestResult(const TestResult&) = delete;
  TestResult& operator=(const TestResult&) = delete;

  int total_part_count() const;
  int test_property_count() const { return 0; }
  bool Passed() const { return !Skipped() && !Failed(); }
  bool Skipped() const;
  bool Failed() const;
  bool HasFatalFailure() const;
  bool HasNonfatalFailure() const;
  TimeInMillis elapsed_time() const;
  TimeInMillis start_timestamp() const;
  const TestPartResult& GetTestPartResult(int i) const;

 private:
  friend struct ::scenario::gtest_detail::Events;
  bool has_part(bool (TestPartResult::*kind)() const) const;
  std::deque<TestPartResult> parts_;
  bool failure_noted_ = false;
  TimeInMillis start_ = 0;
  TimeInMillis elapsed_ = 0;
};

// One registered test: "Suite::Name" is suite "Suite", name "Name".
class TestInfo {
 public:
  TestInfo(const TestInfo&) = delete;
  TestInfo& operator=(const TestInfo&) = delete;

  const char* test_suite_name() const { return suite_.c_str(); }
  const char* test_case_name() const { return test_suite_name(); }
  const char* name() const { return name_.c_str(); }
  // The runner keeps no text of a test's type or value parameter.
  const char* type_param() const { return nullptr; }
  const char* value_param() const { return nullptr; }
  const char* file() const { return file_.c_str(); }
  int line() const { return line_; }
  bool is_in_another_shard() const { return false; }
  // Before the run: selected by --gtest_filter and not disabled; after it:
  // whether it ran.
  bool should_run() const { return should_run_; }
  bool is_reportable() const { return true; }
  const TestResult* result() const { return &result_; }

 private:
  friend struct ::scenario::gtest_detail::Events;
  TestInfo() = default;
  std::string full_name_;
  TestSuite* suite_of_ = nullptr;
  std::string suite_;
  std::string name_;
  std::string file_;
  int line_ = 0;
  bool disabled_ = false;
  bool matches_filter_ = false;
  bool should_run_ = false;
  TestResult result_;
};

class TestSuite {
 public:
  TestSuite(const TestSuite&) = delete;
  TestSuite& operator=(const TestSuite&) = delete;

  const char* name() const { return name_.c_str(); }
  const char* type_param() const { return nullptr; }
  const char* value_param() const { return nullptr; }
  bool should_run() const { return test_to_run_count() > 0; }
  int successful_test_count() const;
  int skipped_test_count() const;
  int failed_test_count() const;
  int reportable_disabled_test_count() const { return disabled_test_count(); }
  int disabled_test_count() const;
  int reportable_test_count() const { return total_test_count(); }
  int test_to_run_count() const;
  int total_test_count() const { return static_cast<int>(tests_.size()); }
  bool Passed() const { return !Failed(); }
  bool Failed() const { return failed_test_count() > 0; }
  TimeInMillis elapsed_time() const;
  TimeInMillis start_timestamp() const;
  // Null past the end.
  const TestInfo* GetTestInfo(int i) const;

 private:
  friend struct ::scenario::gtest_detail::Events;
  TestSuite() = default;
  std::string name_;
  std::vector<TestInfo*> tests_;
  bool started_ = false;
};

class TestEventListener {
 public:
  virtual ~TestEventListener() = default;
  virtual void OnTestProgramStart(const UnitTest& unit_test) = 0;
  virtual void OnTestIterationStart(const UnitTest& unit_test, int iteration) = 0;
  virtual void OnEnvironmentsSetUpStart(const UnitTest& unit_test) = 0;
  virtual void OnEnvironmentsSetUpEnd(const UnitTest& unit_test) = 0;
  virtual void OnTestSuiteStart(const TestSuite& /*test_suite*/) {}
  virtual void OnTestCaseStart(const TestCase& /*test_case*/) {}
  virtual void OnTestStart(const TestInfo& test_info) = 0;
  virtual void OnTestDisabled(const TestInfo& /*test_info*/) {}
  virtual void OnTestPartResult(const TestPartResult& test_part_result) = 0;
  virtual void OnTestEnd(const TestInfo& test_info) = 0;
  virtual void OnTestSuiteEnd(const TestSuite& /*test_suite*/) {}
  virtual void OnTestCaseEnd(const TestCase& /*test_case*/) {}
  virtual void OnEnvironmentsTearDownStart(const UnitTest& unit_test) = 0;
  virtual void OnEnvironmentsTearDownEnd(const UnitTest& unit_test) = 0;
  virtual void OnTestIterationEnd(const UnitTest& unit_test, int iteration) = 0;
  virtual void OnTestProgramEnd(const UnitTest& unit_test) = 0;
};

class EmptyTestEventListener : public TestEventListener {
 public:
  void OnTestProgramStart(const UnitTest&) override {}
  void OnTestIterationStart(const UnitTest&, int) override {}
  void OnEnvironmentsSetUpStart(const UnitTest&) override {}
  void OnEnvironmentsSetUpEnd(const UnitTest&) override {}
  void OnTestSuiteStart(const TestSuite&) override {}
  void OnTestCaseStart(const TestCase&) override {}
  void OnTestStart(const TestInfo&) override {}
  void OnTestDisabled(const TestInfo&) override {}
  void OnTestPartResult(const TestPartResult&) override {}
  void OnTestEnd(const TestInfo&) override {}
  void OnTestSuiteEnd(const TestSuite&) override {}
  void OnTestCaseEnd(const TestCase&) override {}
  void OnEnvironmentsTearDownStart(const UnitTest&) override {}
  void OnEnvironmentsTearDownEnd(const UnitTest&) override {}
  void OnTestIterationEnd(const UnitTest&, int) override {}
  void OnTestProgramEnd(const UnitTest&) override {}
};

// The listeners, which it owns. The default result printer stands for the
// runner's report on standard output; there is no XML generator to
// release (the JUnit document of --gtest_output is the runner's).
class TestEventListeners {
 public:
  TestEventListeners();
  ~TestEventListeners();
  TestEventListeners(const TestEventListeners&) = delete;
  TestEventListeners& operator=(const TestEventListeners&) = delete;

  void Append(TestEventListener* listener);
  // Hands the listener back to the caller; null if it was not in the list.
  TestEventListener* Release(TestEventListener* listener);
  // Null once released.
  TestEventListener* default_result_printer() const { return printer_; }
  TestEventListener* default_xml_generator() const { return nullptr; }

 private:
  friend struct ::scenario::gtest_detail::Events;
  std::vector<std::unique_ptr<TestEventListener>> listeners_;
  TestEventListener* printer_ = nullptr;
};

// The program's tests, grouped by suite in the order of the runner's
// registry (suites by their first test).
class UnitTest {
 public:
  static UnitTest* GetInstance();
  UnitTest(const UnitTest&) = delete;
  UnitTest& operator=(const UnitTest&) = delete;

  TestEventListeners& listeners() { return listeners_; }

  int successful_test_suite_count() const;
  int failed_test_suite_count() const;
  int total_test_suite_count() const;
  int test_suite_to_run_count() const;
  int successful_test_case_count() const { return successful_test_suite_count(); }
  int failed_test_case_count() const { return failed_test_suite_count(); }
  int total_test_case_count() const { return total_test_suite_count(); }
  int test_case_to_run_count() const { return test_suite_to_run_count(); }
  int successful_test_count() const;
  int skipped_test_count() const;
  int failed_test_count() const;
  int reportable_disabled_test_count() const { return disabled_test_count(); }
  int disabled_test_count() const;
  int reportable_test_count() const { return total_test_count(); }
  int total_test_count() const;
  int test_to_run_count() const;
  TimeInMillis start_timestamp() const;
  TimeInMillis elapsed_time() const;
  // After the run: whether it passed; during it: whether no test has failed.
  bool Passed() const { return !Failed(); }
  bool Failed() const;
  // Null past the end.
  const TestSuite* GetTestSuite(int i) const;
  const TestCase* GetTestCase(int i) const { return GetTestSuite(i); }
  // The test (and its suite) whose thread asks; null outside a test.
  const TestInfo* current_test_info() const;
  const TestSuite* current_test_suite() const;
  const TestCase* current_test_case() const { return current_test_suite(); }
  // The runner's shuffle is its own (--shuffle-seed): GoogleTest's seed is 0.
  int random_seed() const { return 0; }

 private:
  UnitTest() = default;
  TestEventListeners listeners_;
};

}  // namespace testing
