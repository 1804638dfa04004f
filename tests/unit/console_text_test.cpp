/*
 * Pins the exact text of numbers, times, benchmark results, headings and I/O errors, and the order
 * of colour, write and flush steps behind console output. Output tests write to a RecordingOutput,
 * whose transcript shows style changes between the bytes and whose fail fields make a chosen step
 * fail. Log tests work in a temporary directory made anew for each test. The FdOutput tests use
 * real descriptors to show when buffered bytes leave. A returned status is empty on success and
 * holds the error otherwise, so EXPECT_FALSE on one means the call worked.
 */
#include "console/console_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recording_output.hpp"

namespace scenario {
namespace {

using namespace std::chrono_literals;
using scenario_test::RecordingOutput;

TEST(FormatThousands, GroupsByThousandsWithTwoDecimals) {
  // Groups after the first are filled with zeros, so 1000005.5 gives 1,000,005.50. There are at
  // most three separators: a number beyond the billions keeps its leading digits together, as in
  // 12345,678,901,234.00.
  const std::pair<double, const char*> cases[] = {
      {1234567.891, "1,234,567.89"},
      {1000005.5, "1,000,005.50"},
      {999.5, "999.50"},
      {0.25, "0.25"},
      {0, "0.00"},
      {1000, "1,000.00"},
      {1000000, "1,000,000.00"},
      {1000000005, "1,000,000,005.00"},
      {12345678901234.0, "12345,678,901,234.00"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(format_thousands(n), expected) << n;
}

TEST(FormatTimes, FixedDecimalsInSeconds) {
  // 3400us is 0.0034 s, which rounds to 0.003. Times over a minute stay in seconds, and suite
  // times use two decimals where single tests use three.
  EXPECT_EQ(format_exec_time(3400us), "0.003s");
  EXPECT_EQ(format_exec_time(0ns), "0.000s");
  EXPECT_EQ(format_exec_time(61s + 250ms), "61.250s");
  EXPECT_EQ(format_suite_time(0ns), "0.00s");
  EXPECT_EQ(format_suite_time(12'345'678'000ns), "12.35s");
  EXPECT_EQ(format_suite_time(61s + 250ms), "61.25s");
}

TEST(FormatBenchSamples, MedianRightAlignedThenSpreadAndThroughput) {
  BenchSummary s;
  s.median = 1234.5;
  s.min = 1200;
  s.max = 1300;
  // The median fills a field of 14 characters, here six spaces and 1,234.50. The spread is max -
  // min = 100.
  EXPECT_EQ(format_bench_samples(s), "      1,234.50 ns/iter (+/- 100.00)");

  s.mib_per_second = 42;
  EXPECT_EQ(format_bench_samples(s), "      1,234.50 ns/iter (+/- 100.00) = 42 MB/s");

  s.median = 123456789012.0;  // wider than the field: not cut
  // Zero throughput drops the " = ... MB/s" part altogether.
  s.mib_per_second = 0;
  EXPECT_EQ(format_bench_samples(s), "123,456,789,012.00 ns/iter (+/- 100.00)");
}

TestDescriptor named(std::string_view name) {
  TestDescriptor d;
  d.name = name;
  return d;
}

// The width passed below is 5, so a right-marked "b" gets four fill spaces before the usual " ...
// ", while the nine characters of "benchmark" already exceed it and stay whole.
TEST(TestHeading, FillsOnlyRightMarkedNamesAndShowsMode) {
  TestDescriptor bench = named("b");
  bench.padding = NamePadding::OnRight;
  TestDescriptor unmarked = named("b");
  TestDescriptor long_bench = named("benchmark");
  long_bench.padding = NamePadding::OnRight;
  TestDescriptor panics = named("p");
  panics.should_panic = PanicExpectation::expected_with("boom");
  // Set together with should_panic to show which mode wins: the heading names only "should panic".
  panics.compile_fail = true;
  TestDescriptor ignored_panics = panics;
  // An ignored test shows no mode, even though both modes are still set on the copy.
  ignored_panics.ignore = true;
  TestDescriptor compile_fail = named("c");
  compile_fail.compile_fail = true;
  // With both flags set, "compile fail" wins over the plain "compile" of no_run.
  compile_fail.no_run = true;
  TestDescriptor no_run = named("n");
  no_run.no_run = true;

  const std::pair<TestDescriptor, const char*> cases[] = {
      {bench, "test b     ... "},
      {unmarked, "test b ... "},
      {long_bench, "test benchmark ... "},
      {panics, "test p - should panic ... "},
      {ignored_panics, "test p ... "},
      {compile_fail, "test c - compile fail ... "},
      {no_run, "test n - compile ... "},
  };
  for (const auto& [desc, expected] : cases) {
    // A fresh output for each case, so that the count of one write belongs to this heading alone.
    RecordingOutput out;
    EXPECT_FALSE(emit_test_heading(out, desc, 5));
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(out.writes.size(), 1u);
    EXPECT_TRUE(out.all_flushed());
  }
}

TEST(EmitColored, SwitchesColourOnlyOnAColourTerminalWithColourEnabled) {
  struct Case {
    bool terminal;
    bool enabled;
    const char* transcript;
  };
  const Case cases[] = {
      {true, true, "<fg 3>word<reset>"},
      {true, false, "word"},
      {false, true, "word"},
  };
  for (const Case& c : cases) {
    RecordingOutput out(c.terminal);
    EXPECT_FALSE(emit_colored(out, c.enabled, "word", Yellow));
    EXPECT_EQ(out.transcript, c.transcript);
    EXPECT_TRUE(out.all_flushed());
  }
}

TEST(EmitColored, ColourErrorsStopAndAreReturned) {
  RecordingOutput foreground_fails(true);
  // If the colour can't be set, the word isn't written either.
  foreground_fails.fail_set_foreground = true;
  auto status = emit_colored(foreground_fails, true, "word", Red);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->os_code, EPIPE);
  EXPECT_EQ(foreground_fails.bytes, "");

  RecordingOutput reset_fails(true);
  reset_fails.fail_reset_style = true;
  EXPECT_TRUE(emit_colored(reset_fails, true, "word", Red));
  EXPECT_EQ(reset_fails.transcript, "<fg 1>word");
  EXPECT_TRUE(reset_fails.all_flushed()) << "the word written before the failure stays written";

  RecordingOutput write_fails(true);
  // Writes count from 1, so this fails the word itself. The transcript then ends at the colour
  // change: no reset is attempted after a failed write.
  write_fails.fail_at_write = 1;
  EXPECT_TRUE(emit_colored(write_fails, true, "word", Red));
  EXPECT_EQ(write_fails.transcript, "<fg 1>");
}

TEST(EmitPlain, WritesThenFlushesAndReturnsAWriteError) {
  RecordingOutput out;
  EXPECT_FALSE(emit_plain(out, "abc"));
  EXPECT_TRUE(out.all_flushed());
  // "abc" was write 1, so the failure hits "def" and leaves the earlier bytes as they were.
  out.fail_at_write = 2;
  auto status = emit_plain(out, "def");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "BrokenPipe: Broken pipe (os error 32)");
  EXPECT_EQ(out.bytes, "abc");
}

// Errors made from an errno value end with its number, while those made from a message show just
// the message. EBADF has no kind name of its own here and comes out as Uncategorized.
TEST(IoErrorDescribe, NamesTheKindThenTheMessage) {
  const std::pair<IoError, const char*> cases[] = {
      {IoError::from_errno(EPIPE), "BrokenPipe: Broken pipe (os error 32)"},
      {IoError::from_errno(ENOENT), "NotFound: No such file or directory (os error 2)"},
      {IoError::from_errno(EACCES), "PermissionDenied: Permission denied (os error 13)"},
      {IoError::from_errno(ENOSPC), "StorageFull: No space left on device (os error 28)"},
      {IoError::from_errno(EBADF), "Uncategorized: Bad file descriptor (os error 9)"},
      {IoError::not_found("not yet implemented!"), "NotFound: not yet implemented!"},
      {IoError::invalid_data("bad capability"), "InvalidData: bad capability"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.describe(), expected);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "console_text_test.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so pattern must be writable and holds
    // the real directory name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

using LogLines = TempDir;

TEST_F(LogLines, ResultLinesCarryLabelPlainNameAndOptionalTime) {
  const std::string file = path("run.log");
  {
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // LogFile::create has to discard it.
    std::ofstream(file) << "old contents that must go\n";
  }
  auto created = LogFile::create(file);
  ASSERT_TRUE(created.ok());
  LogFile* log = created.value().get();

  TestDescriptor d = named("s");
  // Marked for filling on purpose: log lines must still show the bare name, without the spaces a
  // console heading would add.
  d.padding = NamePadding::OnRight;
  TestDescriptor with_reason = d;
  with_reason.ignore_message = "slow";
  BenchSummary bench;
  bench.median = 1234.5;
  bench.min = 1200;
  bench.max = 1300;

  // The time suffix appears only when a time is passed: 3400us gives <0.003s>, nullopt gives
  // nothing.
  EXPECT_FALSE(log_test_result(log, d, OutcomeOk{}, 3400us));
  EXPECT_FALSE(log_test_result(log, d, OutcomeFailed{}, std::nullopt));
  EXPECT_FALSE(log_test_result(log, d, OutcomeFailedWithMessage{"boom"}, std::nullopt));
  EXPECT_FALSE(log_test_result(log, with_reason, OutcomeIgnored{}, std::nullopt));
  EXPECT_FALSE(log_test_result(log, d, OutcomeIgnored{}, std::nullopt));
  EXPECT_FALSE(log_test_result(log, d, OutcomeBench{bench}, std::nullopt));
  EXPECT_FALSE(log_test_result(log, d, OutcomeTimeLimitExceeded{}, 2s));
  EXPECT_FALSE(log_listed_test(log, "benchmark", d));
  // Written through at once, not at close.
  EXPECT_EQ(read_file(file),
            "ok s <0.003s>\n"
            "failed s\n"
            "failed: boom s\n"
            "ignored: slow s\n"
            "ignored s\n"
            "      1,234.50 ns/iter (+/- 100.00) s\n"
            "failed (time limit exceeded) s <2.000s>\n"
            "benchmark s\n");
}

// A null log means that no log file was asked for; both functions accept it and report success.
TEST(LogLinesWithoutFile, WriteNothing) {
  EXPECT_FALSE(log_test_result(nullptr, named("s"), OutcomeOk{}, std::nullopt));
  EXPECT_FALSE(log_listed_test(nullptr, "test", named("s")));
}

TEST_F(LogLines, CreatingInAMissingDirectoryFails) {
  // The parent directory isn't created on the way, so the open fails with ENOENT.
  auto created = LogFile::create(path("missing/run.log"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, IoError::Kind::Os);
  EXPECT_EQ(created.error().os_code, ENOENT);
}

TEST(FdOutputTest, HoldsBytesUntilFlush) {
  int fds[2];
  // Non-blocking, so that reading the still empty pipe returns -1 at once instead of hanging the
  // test.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  {
    FdOutput out(fds[1]);
    EXPECT_FALSE(out.write_all("ab"));
    EXPECT_FALSE(out.write_all("c"));
    char buffer[8];
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), -1);
    EXPECT_FALSE(out.flush());
    // Both writes arrive together: two bytes and one byte make 3.
    ASSERT_EQ(read(fds[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string_view(buffer, 3), "abc");
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(FdOutputTest, FlushErrorIsReturnedAndThePendingBytesDropped) {
  // Linux answers each write to /dev/full with ENOSPC, which gives a real write error without
  // filling a disk.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutput out(fd);
  EXPECT_FALSE(out.write_all("abc"));
  auto status = out.flush();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->os_code, ENOSPC);
  // Succeeds because the failed flush discarded "abc"; had the bytes been kept, this would fail
  // with ENOSPC again.
  EXPECT_FALSE(out.flush());
  close(fd);
}

}  // namespace
}  // namespace scenario
