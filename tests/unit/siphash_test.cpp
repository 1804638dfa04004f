/*
 * Checks the incremental SipHasher13 against a one-shot SipHash written in the test itself. That
 * reference takes its round counts as arguments: it is first compared with published 2-4 results,
 * then run with 1 and 3 rounds to supply the expected values for the hasher. The hasher gets the
 * same bytes whole, in random pieces or as integers, and has to give the same hash each time,
 * since only the byte sequence may matter and not how it was split into writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/siphash.hpp"

namespace scenario {
namespace {

// SipHash-c-d written straight from the published algorithm, one shot over
// the whole message.
std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto sip_round = [&] {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) sip_round();
    v0 ^= m;
  };
  // Goes through unsigned char because plain char may be signed, and a byte such as 0xab would
  // then widen with all its upper bits set.
  auto byte_at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(message[i])}; };

  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t m = 0;
    for (std::size_t j = 0; j < 8; ++j) m |= byte_at(at + j) << (8 * j);
    absorb(m);
  }
  // The low byte of the length takes the top byte of the last word. At most seven bytes are left
  // over, so the two never overlap: 15 bytes make one whole word and a tail of seven. A length
  // divisible by 8 still absorbs this word.
  std::uint64_t last = std::uint64_t{message.size() & 0xff} << 56;
  for (std::size_t j = 0; whole + j < message.size(); ++j) last |= byte_at(whole + j) << (8 * j);
  absorb(last);

  v2 ^= 0xff;
  for (int i = 0; i < d; ++i) sip_round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string counting_bytes(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i);
  return bytes;
}

constexpr std::uint64_t key_k0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t key_k1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHashTest, ReferenceReproducesPublishedSipHash24Vectors) {
  EXPECT_EQ(reference_siphash(2, 4, key_k0, key_k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(reference_siphash(2, 4, key_k0, key_k1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, MatchesReferenceWithOneAndThreeRoundsForAnySplit) {
  std::mt19937_64 random(20260215);
  for (std::size_t length = 0; length <= 100; ++length) {
    const std::uint64_t k0 = random(), k1 = random();
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(random());
    const std::uint64_t expected = reference_siphash(1, 3, k0, k1, message);

    SipHasher13 whole(k0, k1);
    whole.write(message);
    EXPECT_EQ(whole.finish(), expected) << "length " << length;

    for (int trial = 0; trial < 5; ++trial) {
      SipHasher13 pieces(k0, k1);
      for (std::size_t at = 0; at < message.size();) {
        // A piece has 0 to 11 bytes, so the splits include empty writes and writes that cross an
        // 8-byte word boundary.
        const std::size_t piece = std::min<std::size_t>(random() % 12, message.size() - at);
        pieces.write(std::string_view(message).substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(pieces.finish(), expected) << "length " << length << ", trial " << trial;
    }
  }
}

TEST(SipHashTest, IntegerWritesHashTheirLittleEndianBytes) {
  SipHasher13 hasher(key_k0, key_k1);
  hasher.write_u8(0xab);
  hasher.write_u64(0x0102030405060708ULL);
  hasher.write("tail");
  // One byte, eight bytes lowest first and four characters, 13 in all with no padding between
  // writes.
  const std::string bytes = "\xab\x08\x07\x06\x05\x04\x03\x02\x01tail";
  EXPECT_EQ(hasher.finish(), reference_siphash(1, 3, key_k0, key_k1, bytes));
}

TEST(SipHashTest, DefaultKeysAreZero) {
  SipHasher13 hasher;
  hasher.write("abc");
  EXPECT_EQ(hasher.finish(), reference_siphash(1, 3, 0, 0, "abc"));
}

}  // namespace
}  // namespace scenario
