// The end-to-end harness itself, where its own behaviour is what a failing
// test shows.

#include <csignal>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "process.hpp"

namespace {

// A program that outlives its limit is killed, and the test's failure says
// which program it was and what the limit was.
TEST(Harness, ARunPastItsTimeLimitFailsNamingTheProgramAndTheLimit) {
  e2e::RunResult r;
  EXPECT_NONFATAL_FAILURE(r = e2e::run({.program = "/bin/sleep", .args = {"30"}, .timeout_seconds = 1}),
                          "timed out: `/bin/sleep 30` was still running after 1 s, its time limit, and was killed");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

}  // namespace
