#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "printf_model.hpp"
#include "text/printf_format.hpp"

namespace {

using printf_model::Case;
using printf_model::compare;

long long text(const char* s) { return reinterpret_cast<long long>(s); }

struct Row {
  const char* format;
  std::vector<long long> args;
  std::size_t capacity = 1024;
};

Case case_of(const Row& row) {
  Case c;
  c.format = row.format;
  for (std::size_t i = 0; i < row.args.size(); ++i) c.slots[i] = row.args[i];
  c.capacity = row.capacity;
  return c;
}

// What scenarios print most, and the corners of each conversion the
// runner formats itself: it must take each of them and write the C
// library's bytes.
TEST(PlainPrintf, FormatsWhatItTakesAsTheCLibraryDoes) {
  const std::vector<Row> rows = {
      {"printf line %d of a chatty scenario\n", {4999}},
      {"%s", {text("a line\twith a tab\n")}},
      {"", {}},
      {"no conversion at all\n", {}},
      {"100%% sure", {}},
      {"%d %i %u", {-1, INT_MIN, -1}},
      {"%ld %lu %lld %llu", {LLONG_MIN, -1, LLONG_MAX, -1}},
      {"%zu %zd %jd %td", {-1, -1, LLONG_MIN, -5}},
      {"%hhd %hhu %hd %hu", {0x1ff, 0x1ff, 0x18000, 0x18000}},
      {"%x %X %#x %#X %#x", {255, 255, 255, 255, 0}},
      {"%lx %llX %zx", {-1, LLONG_MIN, 4096}},
      {"[%5d] [%-5d] [%05d] [%-05d]", {42, 42, -42, -42}},
      {"[%+d] [% d] [%+ d] [% 05d] [%+05d]", {7, 7, 7, -7, 7}},
      {"[%.0d] [%.0x] [%#.0x] [%5.0d] [%.3d] [%08.3d] [%-8.3d|]", {0, 0, 0, 0, 7, -7, 7}},
      {"[%#08x] [%#-8x] [%#.5x] [%08X]", {1, 1, 1, 0xabc}},
      {"[%c] [%3c] [%-3c] [%c]", {'a', 'b', 'c', 0x141}},
      {"[%10s] [%-10s] [%.3s] [%8.2s] [%.0s] [%.10s]",
       {text("right"), text("left"), text("cut here"), text("ab"), text("gone"), text("short")}},
      {"%s|%s", {text(""), text("\xff\xfe not UTF-8")}},
      {"%d%%%d", {1, 2}},
      {"just fits: %s", {text("123456")}, 17},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const auto result = compare(case_of(row));
    ASSERT_TRUE(result.ours.has_value());
    EXPECT_EQ(result.got, result.expected);
  }
}

// Everything else goes to the C library, which has the last word on it.
TEST(PlainPrintf, LeavesEveryOtherFormatToTheCLibrary) {
  const std::vector<Row> rows = {
      {"%f", {}},
      {"%p", {1}},
      {"%o", {8}},
      {"%*d", {5, 1}},
      {"%.*s", {2, text("abc")}},
      {"%1$d", {1}},
      {"%'d", {1000}},
      {"%Id", {1}},
      {"%ls", {reinterpret_cast<long long>(L"wide")}},
      {"%lc", {'a'}},
      {"%Lf", {}},
      {"%qd", {1}},
      {"%5%", {}},
      {"%.3c", {'a'}},
      {"%05s", {text("a")}},
      {"%+u", {1}},
      {"% x", {1}},
      {"%#d", {1}},
      {"%s", {0}},
      {"trailing %", {}},
      {"%99999999999d", {1}},
      {"%2000d", {1}},
      {"too long: %s", {text("12345678")}, 17},
      {"too long", {}, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_FALSE(compare(case_of(row)).ours.has_value());
  }
}

// Formats generated over the conversions, flags, widths, precisions and
// length modifiers, inside what the runner takes and outside it: whatever
// it takes it writes as the C library does, and it takes every format of
// its own kind that fits.
TEST(PlainPrintf, GeneratedFormatsAgreeWithTheCLibrary) {
  std::mt19937_64 random(20261221);
  int taken = 0;
  constexpr int kCases = 20000;
  for (int i = 0; i < kCases; ++i) {
    const Case c = printf_model::make_case([&] { return static_cast<unsigned char>(random()); }, 1 + i % 6);
    const auto result = compare(c);
    SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\", capacity " << c.capacity);
    if (result.ours) {
      ++taken;
      ASSERT_EQ(result.got, result.expected);
      ASSERT_TRUE(result.fits);
    }
    if (c.plain && result.fits) {
      ASSERT_TRUE(result.ours.has_value());
    }
  }
  // The generator reaches the runner's side of the line often enough to
  // mean something.
  EXPECT_GT(taken, kCases / 10);
}

}  // namespace
