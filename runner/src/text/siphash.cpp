/*
 * Hashes a byte stream that may arrive in pieces. write packs bytes into tail_, lowest first, and
 * hands each full eight-byte word to compress, which mixes it into the four state words. write_u64
 * and write_u8 go through write too, so how the input is split does not change the hash. finish
 * works on a copy of the state, so writing may go on after it.
 */
#include "text/siphash.hpp"

#include <bit>

namespace scenario {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= m;
  s.round();
  s.v0 ^= m;
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  for (unsigned char b : bytes) {
    tail_ |= std::uint64_t{b} << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHasher13::write_u64(std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  write(std::string_view(bytes, 8));
}

void SipHasher13::write_u8(std::uint8_t v) {
  const char byte = static_cast<char>(v);
  write(std::string_view(&byte, 1));
}

std::uint64_t SipHasher13::finish() const {
  // At most seven bytes are left over, so the top byte is free for the length modulo 256.
  const std::uint64_t last = tail_ | (length_ << 56);
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace scenario
