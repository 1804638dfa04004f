// Captured bytes survive every change of block: growth through realloc, a
// move into a block another buffer gave back, and the fitting of a loose
// block at a scenario's end; and a block given back shows nothing of its
// last holder to the next one.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_buffer.hpp"
#include "core/capture.hpp"

namespace scenario {
namespace {

// Bytes that differ at every position and from buffer to buffer, so that a
// part lost, doubled or left over from another buffer shows.
std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return text;
}

ByteBuffer filled(const std::string& bytes, std::size_t piece) {
  ByteBuffer buffer;
  for (std::size_t at = 0; at < bytes.size(); at += piece) buffer.append(std::string_view(bytes).substr(at, piece));
  return buffer;
}

struct GrowthCase {
  const char* what;
  std::size_t size;
  std::size_t piece;
};

TEST(ByteBufferGrowth, KeepsEveryByteAcrossEachKindOfBlock) {
  const GrowthCase cases[] = {
      {"a line", 40, 40},
      {"just below the pooled sizes, line by line", (16 << 10) - 1, 128},
      {"past the first pooled size, line by line", (16 << 10) + 1, 128},
      {"a chatty scenario's output", 370 << 10, 37},
      {"one write past the largest pooled block", (4 << 20) + 3, (4 << 20) + 3},
      {"a flood in 64 KiB writes", 9 << 20, 64 << 10},
  };
  for (int round = 0; round < 3; ++round) {  // later rounds start in blocks the earlier ones gave back
    for (const GrowthCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
      const std::string bytes = pattern(c.size, static_cast<char>('a' + round));
      const ByteBuffer buffer = filled(bytes, c.piece);
      ASSERT_EQ(buffer.size(), bytes.size());
      EXPECT_TRUE(buffer.view() == bytes);
    }
  }
}

TEST(ByteBufferGrowth, ABlockGivenBackShowsNothingOfItsLastHolder) {
  { const ByteBuffer big = filled(pattern(512 << 10, 'x'), 1000); }
  const std::string bytes = pattern(20 << 10, 'k');
  const ByteBuffer next = filled(bytes, 100);
  EXPECT_TRUE(next.view() == bytes);
  ByteBuffer moved_into;
  moved_into = filled(pattern(300 << 10, 'q'), 4096);
  moved_into = filled(bytes, 7);  // the block it held goes back, the new one's bytes stay
  EXPECT_TRUE(moved_into.view() == bytes);
}

// The buffer of a scenario that printed little may start in a large block
// given back by another; at its end it gets a block of its own size, so
// that keeping many such outputs (--show-output) keeps no large blocks.
TEST(ByteBufferFit, ALooseBlockIsReplacedByOneOfTheBytesOwnSize) {
  const std::size_t kept_sizes[] = {0, 1000, 20 << 10, 50 << 10, 200 << 10, 600 << 10};
  for (const std::size_t kept : kept_sizes) {
    SCOPED_TRACE(testing::Message() << kept << " bytes kept");
    { const ByteBuffer big = filled(pattern(1 << 20, 'b'), 4096); }
    const std::string bytes = pattern(kept, 'f');
    ByteBuffer buffer = filled(bytes, 1024);
    const std::size_t before = buffer.capacity();
    buffer.fit_if_loose();
    EXPECT_TRUE(buffer.view() == bytes);
    const bool loose = before >= (64 << 10) && kept <= before / 4;
    EXPECT_EQ(buffer.capacity(), loose ? kept : before) << "grown to " << before;
  }
}

// Buffers made and let go on several threads at once, as workers and the
// main thread do: each keeps its own bytes.
TEST(ByteBufferPool, BuffersOfManyThreadsKeepTheirOwnBytes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string bytes = pattern((20 + static_cast<std::size_t>((t * 7 + round) % 60)) << 10,
                                          static_cast<char>('A' + t));
        CaptureBuffer capture;
        for (std::size_t at = 0; at < bytes.size(); at += 97) capture.append(std::string_view(bytes).substr(at, 97));
        const ByteBuffer taken = capture.close_and_take();
        if (taken.view() != bytes) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace scenario
