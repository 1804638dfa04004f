#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace scenario {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the byte after a lead byte; the lead byte's class decides
// it (overlongs, surrogates and code points above U+10FFFF are excluded there).
struct SecondByteRange {
  unsigned char low;
  unsigned char high;
};

SecondByteRange second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Length of the sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Number of bytes from `pos` that form a well-formed character, or, when they
// do not, the length of the maximal invalid subpart as a negative number.
std::ptrdiff_t scan_character(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  const std::size_t length = sequence_length(lead);
  if (length == 0) return -1;
  if (length == 1) return 1;
  std::size_t i = 1;
  for (; i < length && pos + i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    if (i == 1) {
      const SecondByteRange r = second_byte_range(lead);
      if (b < r.low || b > r.high) break;
    } else if (!is_continuation(b)) {
      break;
    }
  }
  if (i == length) return static_cast<std::ptrdiff_t>(length);
  return -static_cast<std::ptrdiff_t>(i);
}

// Length of the run of ASCII bytes from `pos`, eight at a time where possible.
std::size_t ascii_run(std::string_view bytes, std::size_t pos) {
  const std::size_t start = pos;
  while (pos + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, 8);
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos - start;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_run(bytes, pos);
    if (pos == bytes.size()) break;
    const std::ptrdiff_t n = scan_character(bytes, pos);
    if (n < 0) break;
    pos += static_cast<std::size_t>(n);
  }
  return pos;
}

std::size_t invalid_utf8_sequence(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const std::ptrdiff_t n = scan_character(bytes, 0);
  return n < 0 ? static_cast<std::size_t>(-n) : 0;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string repair_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t run_start = pos;
    for (;;) {
      pos += ascii_run(bytes, pos);
      if (pos == bytes.size()) break;
      const std::ptrdiff_t n = scan_character(bytes, pos);
      if (n < 0) break;
      pos += static_cast<std::size_t>(n);
    }
    out.append(bytes.substr(run_start, pos - run_start));
    if (pos == bytes.size()) break;
    out.append(replacement_character);
    pos += static_cast<std::size_t>(-scan_character(bytes, pos));
  }
  return out;
}

}  // namespace scenario
