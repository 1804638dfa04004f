// The GoogleTest header, included with -I and built with the strictest
// warnings, its checks used on the values that set them off.

#include <string>

#include "gtest/gtest.h"

TEST(Strict, Comparisons) {
  const double third = 1.0 / 3.0;
  EXPECT_EQ(third, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(third, 1.0 / 3.0);
  EXPECT_FLOAT_EQ(0.5f, 0.5f);
  EXPECT_NEAR(third, 0.33, 0.01);
  EXPECT_EQ(1u, std::string("a").size()) << "one";
  const int* none = nullptr;
  EXPECT_EQ(nullptr, none);
  EXPECT_STREQ("a", "a");
  EXPECT_THROW(throw 1, int);
}

class Fixture : public testing::TestWithParam<int> {};
TEST_P(Fixture, Param) { EXPECT_GE(GetParam(), 0); }
INSTANTIATE_TEST_SUITE_P(Some, Fixture, testing::Range(0, 3));

TEST(Strict, SucceedAndSkip) {
  SUCCEED() << "fine";
  GTEST_SKIP() << "not today";
}

// A listener as GoogleTest's samples write one, overriding some events.
class Printer : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override { last_ = info.name(); }
  void OnTestPartResult(const testing::TestPartResult& part) override { failed_ = part.failed(); }
  void OnTestProgramEnd(const testing::UnitTest& unit) override { passed_ = unit.Passed(); }
  std::string last_;
  bool failed_ = false;
  bool passed_ = false;
};

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new Printer);
  return RUN_ALL_TESTS();
}
