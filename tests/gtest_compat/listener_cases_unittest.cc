// Event listeners beyond GoogleTest's samples, built with GoogleTest and
// with the runner's stand-in header. The recorder counts every event and
// prints its counts, and what UnitTest reports, at the program's end: both
// builds must print the same lines, also when the runner's build runs its
// tests on several workers at once.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace {

using ::testing::TestInfo;
using ::testing::TestPartResult;
using ::testing::TestSuite;
using ::testing::UnitTest;

std::string full_name(const TestInfo& info) { return std::string(info.test_suite_name()) + "." + info.name(); }

// Counts the events. A call that begins while another is still inside any
// listener call is an overlap; each test's end must come on the thread of
// its start, after it.
class Recorder : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const UnitTest&) override { count(program_starts_); }
  void OnTestSuiteStart(const TestSuite&) override { count(suite_starts_); }
  void OnTestSuiteEnd(const TestSuite&) override { count(suite_ends_); }
  void OnTestDisabled(const TestInfo&) override { count(disabled_); }

  void OnTestStart(const TestInfo& info) override {
    const Inside inside(*this);
    ++starts_;
    started_on_[full_name(info)] = std::this_thread::get_id();
    // Long enough for another worker's call to come in, were calls not
    // serialized.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void OnTestPartResult(const TestPartResult& part) override {
    const Inside inside(*this);
    (part.failed() ? failed_parts_ : part.passed() ? successes_ : other_parts_)++;
    if (part.failed() && (part.file_name() == nullptr || part.line_number() <= 0)) ++parts_without_place_;
  }

  void OnTestEnd(const TestInfo& info) override {
    const Inside inside(*this);
    ++ends_;
    const auto found = started_on_.find(full_name(info));
    if (found == started_on_.end() || found->second != std::this_thread::get_id()) ++ends_out_of_place_;
    if (info.result()->Failed()) ++failed_at_end_;
  }

  void OnTestProgramEnd(const UnitTest& unit) override {
    std::printf("listener: program starts %d, suites %d/%d, %d disabled, tests %d/%d, failed at their end %d, "
                "parts %d failed %d succeeded %d other, %d failed parts without a place, %d ends out of place, "
                "%d overlaps\n",
                program_starts_, suite_starts_, suite_ends_, disabled_, starts_, ends_, failed_at_end_, failed_parts_,
                successes_, other_parts_, parts_without_place_, ends_out_of_place_, overlaps_.load());
    std::printf("unit: %s, %d tests, %d to run, %d passed, %d failed, %d disabled; %d suites, %d to run, %d failed\n",
                unit.Passed() ? "passed" : "failed", unit.total_test_count(), unit.test_to_run_count(),
                unit.successful_test_count(), unit.failed_test_count(), unit.disabled_test_count(),
                unit.total_test_suite_count(), unit.test_suite_to_run_count(), unit.failed_test_suite_count());
    std::fflush(stdout);
  }

 private:
  struct Inside {
    explicit Inside(Recorder& r) : recorder(r) {
      if (recorder.inside_.fetch_add(1) != 0) ++recorder.overlaps_;
    }
    ~Inside() { recorder.inside_.fetch_sub(1); }
    Recorder& recorder;
  };

  void count(int& counter) {
    const Inside inside(*this);
    ++counter;
  }

  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  int program_starts_ = 0, suite_starts_ = 0, suite_ends_ = 0, disabled_ = 0, starts_ = 0, ends_ = 0;
  int failed_at_end_ = 0;
  int failed_parts_ = 0, successes_ = 0, other_parts_ = 0, parts_without_place_ = 0, ends_out_of_place_ = 0;
  std::map<std::string, std::thread::id> started_on_;
};

// Fails, from its OnTestStart or OnTestEnd, every test whose name says so:
// the failure is that test's, whatever else runs at the time.
class Judge : public ::testing::EmptyTestEventListener {
  void OnTestStart(const TestInfo& info) override {
    if (std::strstr(info.name(), "FatalAtStart") != nullptr) ASSERT_TRUE(false) << "judged at the start";
  }
  void OnTestEnd(const TestInfo& info) override {
    if (std::strstr(info.name(), "FailedByListener") != nullptr) ADD_FAILURE() << "judged by the listener";
    if (std::strstr(info.name(), "FatalAtEnd") != nullptr) FAIL() << "judged at the end";
  }
};

TEST(Plain, Passes) { EXPECT_EQ(2, 1 + 1); }
TEST(Plain, FailsOnce) { EXPECT_EQ(3, 1 + 1) << "one failed part"; }
TEST(Plain, FailsTwice) {
  EXPECT_TRUE(false);
  ADD_FAILURE() << "and a second";
}
TEST(Plain, Succeeds) {
  SUCCEED();
  SUCCEED() << "twice";
}
TEST(Plain, DISABLED_NeverRuns) { FAIL() << "disabled"; }
TEST(DISABLED_Whole, NeverRunsEither) { FAIL() << "disabled"; }

TEST(Judged, FailedByListener) { EXPECT_EQ(1, 1); }
TEST(Judged, PassesTheListener) { EXPECT_EQ(1, 1); }
TEST(Judged, FatalAtStart) { EXPECT_EQ(1, 1); }
TEST(Judged, FatalAtEnd) { EXPECT_EQ(1, 1); }

TEST(Fatal, AssertEndsTheTest) {
  ASSERT_EQ(1, 2);
  ADD_FAILURE() << "never reached";
}

TEST(Threads, FailureOnAHelperThread) {
  std::thread helper([] { EXPECT_EQ(1, 2) << "from the helper"; });
  helper.join();
}

class Counted : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(torn_down_ok_); }
  bool torn_down_ok_ = true;
};

TEST_F(Counted, PassesWithTearDown) { EXPECT_TRUE(torn_down_ok_); }
TEST_F(Counted, FailsInTearDown) { torn_down_ok_ = false; }

class Values : public ::testing::TestWithParam<int> {};
TEST_P(Values, IsSmall) { EXPECT_LT(GetParam(), 3); }
INSTANTIATE_TEST_SUITE_P(Few, Values, ::testing::Values(1, 2, 3));

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
  listeners.Append(new Recorder);
  listeners.Append(new Judge);
  const int status = RUN_ALL_TESTS();
  // The run returns to main() even when it failed; the results stay.
  int failed = 0;
  const UnitTest& unit = *UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) failed += suite.GetTestInfo(j)->result()->Failed() ? 1 : 0;
  }
  std::printf("main: %d failed tests, RUN_ALL_TESTS() %s\n", failed, status == 0 ? "passed" : "failed");
  return status;
}
