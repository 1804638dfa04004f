// A file written for GoogleTest that brings its own main(), as suites with
// listeners or set-up of their own do.
#include <gtest/gtest.h>

#include <cstdio>

TEST(Sums, AddUp) { EXPECT_EQ(2 + 2, 4); }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::printf("main() went on after the run\n");
  return status;
}
