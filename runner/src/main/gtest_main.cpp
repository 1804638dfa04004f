// A main() for test files written for GoogleTest that bring none of their
// own: GoogleTest's flags are read, then every scenario runs.

#include "scenario/gtest.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
