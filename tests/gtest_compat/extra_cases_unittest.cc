// GoogleTest-style cases beyond GoogleTest's samples, some passing, some
// failing on purpose: built with GoogleTest and with the runner's stand-in
// header, every verdict must be the same.

#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

namespace {

// A type named like the suite, and a helper named like a case: the body
// must find both as a function written here would.
struct Value {
  int n = 7;
};
int Twice(int x) { return 2 * x; }

TEST(Value, FindsTheTypeNamedLikeTheSuite) {
  Value v;
  EXPECT_EQ(7, v.n);
}

TEST(Helpers, Twice) { EXPECT_EQ(4, Twice(2)); }

TEST(Semantics, CStringsCompareAsPointers) {
  // Two local arrays are distinct objects, so their addresses must differ. Two pointers to equal
  // string literals could share one address, and EXPECT_NE would then be unreliable.
  const char a[] = "same";
  const char b[] = "same";
  const char* pa = a;
  const char* pb = b;
  EXPECT_NE(pa, pb);
  EXPECT_STREQ(pa, pb);
  EXPECT_STRCASEEQ("Same", pb);
  EXPECT_STRNE("other", pb);
  EXPECT_STRCASENE("other", pb);
}

TEST(Semantics, NullLiteralAgainstPointer) {
  const int* none = nullptr;
  EXPECT_EQ(nullptr, none);
  // A literal 0 converts to a null pointer only while it is still a constant. Passed on as a plain
  // int it could not be compared with a pointer, so the macro has to treat the literal specially.
  EXPECT_EQ(0, none);
  EXPECT_EQ(NULL, none);
  EXPECT_TRUE(none == nullptr);
}

TEST(Semantics, DoubleEqWithinFourUlps) {
  const double one = 1.0;
  // Two steps of nextafter put the value 2 ULPs above 1.0, inside the limit of 4.
  const double near_one = std::nextafter(std::nextafter(one, 2.0), 2.0);
  EXPECT_DOUBLE_EQ(one, near_one);
  EXPECT_FLOAT_EQ(1.0f, std::nextafter(1.0f, 2.0f));
  EXPECT_NEAR(1.0, 1.05, 0.1);
}

// Fails on purpose: near 1.0 an ULP is about 2.2e-16, so 1e-9 is millions of ULPs away.
TEST(Semantics, DoubleEqFailsBeyondFourUlps) { EXPECT_DOUBLE_EQ(1.0, 1.0 + 1e-9); }

TEST(Semantics, ComparisonsAndExceptions) {
  EXPECT_LT(1, 2);
  EXPECT_LE(2, 2);
  EXPECT_GT(3u, 2u);
  EXPECT_GE(3, 3);
  std::vector<int> v;
  EXPECT_THROW(v.at(3), std::out_of_range);
  EXPECT_ANY_THROW(throw 1);
  EXPECT_NO_THROW(v.push_back(1));
  // Size 1 also shows that EXPECT_NO_THROW ran its statement exactly once.
  ASSERT_EQ(1u, v.size()) << "one element";
}

TEST(Semantics, ThrowOfAnotherTypeFails) {
  std::vector<int> v;
  // Fails on purpose: at() throws std::out_of_range, which is a sibling of std::invalid_argument
  // under std::logic_error and so is not caught as one.
  EXPECT_THROW(v.at(3), std::invalid_argument);
}

TEST(Messages, StreamedMessageAfterFailure) {
  int answer = 41;
  EXPECT_EQ(42, answer) << "the answer was " << answer;
}

TEST(Messages, FailAndAddFailure) {
  // Non-fatal: the next line still runs, but the later SUCCEED() does not undo the failed verdict.
  ADD_FAILURE() << "noted, and the test goes on";
  SUCCEED() << "still here";
}

TEST(Messages, FailIsFatal) {
  FAIL() << "stops here";
}

TEST(Messages, ScopedTrace) {
  SCOPED_TRACE("inside the loop");
  EXPECT_TRUE(true);
}

TEST(Messages, ScopedTraceOnFailure) {
  SCOPED_TRACE(testing::Message() << "round " << 2);
  EXPECT_NEAR(1.0, 2.0, 0.5) << "too far";
}

TEST(Messages, DISABLED_NotRun) { FAIL() << "disabled tests do not run"; }

// ASSERT_ ending a fixture's body: TearDown still runs, and its own failure
// shows it did.
class TornDown : public testing::Test {
 protected:
  void TearDown() override { ADD_FAILURE() << "tear-down ran"; }
};

TEST_F(TornDown, PassingBodyStillFailsInTearDown) { ASSERT_TRUE(true); }

class Counted : public testing::Test {
 protected:
  // Runs once before the suite's first test; SetUp then copies the 10 into each test's fresh
  // fixture. Without this call value_ would be 0.
  static void SetUpTestSuite() { shared_ = 10; }
  void SetUp() override { value_ = shared_; }
  void TearDown() override { std::cout << "tear-down of Counted ran\n"; }
  static int shared_;
  int value_ = 0;
};
int Counted::shared_ = 0;

TEST_F(Counted, SuiteSetUpRanFirst) { EXPECT_EQ(10, value_); }
TEST_F(Counted, AssertEndsTheBody) {
  // Fails on purpose, 11 against 10, and returns from the body; TearDown still prints its line.
  ASSERT_EQ(11, value_) << "ends here";
  ADD_FAILURE() << "never reached";
}

class SetUpFails : public testing::Test {
 protected:
  // A fatal failure here makes the framework skip the body, so the test fails although its body
  // only succeeds.
  void SetUp() override { FAIL() << "set-up fails"; }
};
TEST_F(SetUpFails, BodyNeverRuns) { SUCCEED(); }

// Typed suites.
template <class T>
class Numbers : public testing::Test {
 protected:
  T zero_{};
};
using NumberTypes = testing::Types<int, long, double>;
TYPED_TEST_SUITE(Numbers, NumberTypes);

// The base class depends on the type parameter, so zero_ is found only through this->.
TYPED_TEST(Numbers, ZeroIsZero) { EXPECT_EQ(TypeParam{}, this->zero_); }
TYPED_TEST(Numbers, OnlyIntegersDivideEvenly) {
  // 1 / 2 truncates to 0 for int and long but gives 0.5 for double, so only the double case fails.
  const TypeParam half = TypeParam(1) / TypeParam(2);
  EXPECT_EQ(TypeParam{}, half) << "fails for double";
}

template <class T>
class Pattern : public testing::Test {};
TYPED_TEST_SUITE_P(Pattern);
TYPED_TEST_P(Pattern, SizeIsSmall) { EXPECT_LE(sizeof(TypeParam), 8u); }
// For unsigned, -1 wraps to the largest value and the case fails; for char the result depends on
// whether the platform's char is signed.
TYPED_TEST_P(Pattern, IsSigned) { EXPECT_TRUE(TypeParam(-1) < TypeParam(0)); }
REGISTER_TYPED_TEST_SUITE_P(Pattern, SizeIsSmall, IsSigned);
using PatternTypes = testing::Types<char, unsigned, long long>;
INSTANTIATE_TYPED_TEST_SUITE_P(Some, Pattern, PatternTypes);

// Value-parameterized suites, with every generator.
class Even : public testing::TestWithParam<int> {};
TEST_P(Even, IsEven) { EXPECT_EQ(0, GetParam() % 2) << GetParam() << " is odd"; }
INSTANTIATE_TEST_SUITE_P(Listed, Even, testing::Values(2, 4, 5));
// The end is excluded: 0, 3, 6 and 9 are generated, and 3 and 9 fail.
INSTANTIATE_TEST_SUITE_P(Ranged, Even, testing::Range(0, 10, 3));
const int kEvens[] = {8, 10};
INSTANTIATE_TEST_SUITE_P(FromArray, Even, testing::ValuesIn(kEvens));

class Flags : public testing::TestWithParam<std::tuple<bool, int>> {};
TEST_P(Flags, SecondIsPositive) {
  const bool flag = std::get<0>(GetParam());
  const int n = std::get<1>(GetParam());
  EXPECT_GT(n, 0) << flag;
}
// Gives four pairs; the two holding -1 fail whatever the flag.
INSTANTIATE_TEST_SUITE_P(All, Flags, testing::Combine(testing::Bool(), testing::Values(1, -1)));

class Named : public testing::TestWithParam<int> {};
TEST_P(Named, Positive) { EXPECT_GT(GetParam(), 0); }
INSTANTIATE_TEST_SUITE_P(ByName, Named, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "n" + std::to_string(info.param); });

}  // namespace
