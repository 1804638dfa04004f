#pragma once
#include <cstdint>
#include <string_view>

namespace scenario {
// SipHash-1-3 (one compression round, three finalization rounds) over a byte
// stream written in pieces.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u64(std::uint64_t v);  // 8 bytes, little-endian
  void write_u8(std::uint8_t v);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};
}  // namespace scenario
