// Captured bytes survive every change of block: growth through realloc, a
// move into a block another buffer gave back, and the fitting of a loose
// block at a scenario's end; and a block given back shows nothing of its
// last holder to the next one.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <utility>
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

// While a run keeps its outputs, a finished output in a pooled block moves
// into a shared kept area and the block goes back: every output keeps its
// bytes however many share an area, across the area's end, past the run
// that kept them, and when its holder grows it again.
TEST(ByteBufferKept, SettledOutputsKeepTheirBytesInSharedAreas) {
  const std::size_t sizes[] = {0, 100, (16 << 10) + 1, 64 << 10, 370 << 10, (4 << 20) - 5, 5 << 20};
  std::vector<std::string> expected;
  std::vector<ByteBuffer> kept;
  {
    const KeptOutputsScope scope(true);
    for (int round = 0; round < 12; ++round) {  // 12 rounds of about 10 MiB: several areas
      for (const std::size_t size : sizes) {
        expected.push_back(pattern(size, static_cast<char>('a' + round)));
        ByteBuffer buffer = filled(expected.back(), 1000);
        buffer.settle();
        kept.push_back(std::move(buffer));
      }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(kept[i].view() == expected[i]) << "output " << i;
  }
  for (std::size_t i = 0; i < kept.size(); i += 3) {  // some let go, some grown again, after the run
    if (i % 2 == 0) {
      kept[i] = ByteBuffer();
      expected[i].clear();
    } else {
      kept[i].append("and more");
      expected[i] += "and more";
    }
  }
  const ByteBuffer after = filled(pattern(200 << 10, 'z'), 512);  // may start in a block given back
  EXPECT_TRUE(after.view() == pattern(200 << 10, 'z'));
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].view() == expected[i]) << "output " << i;
}

// Workers settle their outputs at once while the main thread lets go of
// earlier ones: each keeps its own bytes (and the sanitizers see the
// area's holds taken and given from every side).
TEST(ByteBufferKept, OutputsSettledOnManyThreadsKeepTheirOwnBytes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 30;
  const KeptOutputsScope scope(true);
  std::vector<std::thread> threads;
  std::vector<std::vector<std::pair<std::string, ByteBuffer>>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kept] {
      for (int round = 0; round < kRounds; ++round) {
        std::string bytes = pattern((20 + static_cast<std::size_t>((t * 13 + round) % 400)) << 10,
                                    static_cast<char>('A' + t));
        CaptureBuffer capture;
        for (std::size_t at = 0; at < bytes.size(); at += 97) capture.append(std::string_view(bytes).substr(at, 97));
        ByteBuffer taken = capture.close_and_take();
        if (round % 2 == 0) taken = ByteBuffer();  // let go at once, as a dropped output is
        else kept[static_cast<std::size_t>(t)].emplace_back(std::move(bytes), std::move(taken));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (const auto& [bytes, taken] : kept[static_cast<std::size_t>(t)])
      EXPECT_TRUE(taken.view() == bytes) << "thread " << t;
}

}  // namespace
}  // namespace scenario
