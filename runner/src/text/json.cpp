#include "text/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "scenario/text_form.hpp"
#include "text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scenario {
namespace {

// The two-character escapes; every other byte that needs escaping is \u00xx.
char short_escape(unsigned char b) {
  switch (b) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

constexpr std::array<bool, 256> make_needs_escape() {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  table['"'] = true;
  table['\\'] = true;
  table[0x7F] = true;
  return table;
}

constexpr std::array<bool, 256> needs_escape = make_needs_escape();

#if defined(__SSE2__)
// The bytes of `v` that need an escape, one bit each.
int special_bytes(__m128i v) {
  const __m128i highest_control = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, highest_control), v);
  const __m128i special = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  return _mm_movemask_epi8(special);
}

// Where the run of bytes that need no escape, starting at `pos`, ends;
// sixteen bytes at a time.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  while (pos + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    if (const int mask = special_bytes(v)) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
  while (pos < text.size() && !needs_escape[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}
#else
// Whether one of the eight bytes needs escaping: below 0x20, a double quote,
// a backslash or 0x7F.
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return (below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\')) |
          has_zero_byte(word ^ (ones * 0x7F))) != 0;
}

// Where the run of bytes that need no escape, starting at `pos`, ends.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  while (pos + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (word_needs_escape(word)) break;
    pos += 8;
  }
  while (pos < text.size() && !needs_escape[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}
#endif

// The escape of one byte that needs one.
std::string_view escape_of(unsigned char b, char (&code)[6]) {
  if (const char c = short_escape(b)) {
    code[0] = '\\';
    code[1] = c;
    return {code, 2};
  }
  constexpr char hex[] = "0123456789abcdef";
  code[0] = '\\';
  code[1] = 'u';
  code[2] = '0';
  code[3] = '0';
  code[4] = hex[b >> 4];
  code[5] = hex[b & 0xF];
  return {code, 6};
}

// Escapes valid UTF-8 `text` into `out`, which has append(string_view).
template <class Out>
void escape_valid(Out& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = plain_run_end(text, pos);
    out.append(text.substr(pos, end - pos));
    if (end == text.size()) break;
    char code[6];
    out.append(escape_of(static_cast<unsigned char>(text[end]), code));
    pos = end + 1;
  }
}

#if defined(__SSE2__)
// escape_of, stored straight where it goes.
std::size_t write_escape(char* dst, unsigned char b) {
  dst[0] = '\\';
  if (const char c = short_escape(b)) {
    dst[1] = c;
    return 2;
  }
  constexpr char hex[] = "0123456789abcdef";
  dst[1] = 'u';
  dst[2] = '0';
  dst[3] = '0';
  dst[4] = hex[b >> 4];
  dst[5] = hex[b & 0xF];
  return 6;
}

// Into a ChunkedText, sixteen bytes are stored into its piece at once and
// kept up to the first byte that needs an escape: a captured line with a
// tab or a quote in it costs a few stores instead of a copy per run.
// Where the piece has less room left than one step may take, the general
// loop above fills it to its end.
void escape_valid(ChunkedText& out, std::string_view text) {
  constexpr std::size_t kStep = 16 + 6;  // sixteen bytes kept, or a run and one escape
  const char* in = text.data();
  const char* const last_block = text.size() >= 16 ? text.data() + text.size() - 16 : text.data();
  while (text.size() >= 16 && in <= last_block) {
    const std::string_view room = out.room(kStep);
    if (room.empty()) {
      if (!out.ok()) return;
      // A few bytes left in the piece: one run and its escape the general way.
      const std::size_t at = static_cast<std::size_t>(in - text.data());
      const std::size_t end = plain_run_end(text, at);
      out.append(text.substr(at, end - at));
      if (end == text.size()) return;
      char code[6];
      out.append(escape_of(static_cast<unsigned char>(text[end]), code));
      in = text.data() + end + 1;
      continue;
    }
    char* const begin = const_cast<char*>(room.data());
    char* dst = begin;
    char* const stop = begin + room.size() - kStep;
    while (dst <= stop && in <= last_block) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      const int mask = special_bytes(v);
      if (mask == 0) {
        in += 16;
        dst += 16;
        continue;
      }
      const int plain = __builtin_ctz(mask);
      in += plain;
      dst += plain;
      dst += write_escape(dst, static_cast<unsigned char>(*in));
      ++in;
    }
    out.commit(static_cast<std::size_t>(dst - begin));
  }
  const std::size_t at = static_cast<std::size_t>(in - text.data());
  if (at < text.size()) escape_valid<ChunkedText>(out, text.substr(at));
}
#endif

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) { escape_valid(out, text); }

void write_json_escaped(ChunkedText& out, std::string_view bytes) {
  walk_repaired_utf8(
      bytes, [&](std::string_view valid) { escape_valid(out, valid); },
      [&] { out.append(kReplacementCharacter); });
}

void write_valid_json_escaped(ChunkedText& out, std::string_view text) { escape_valid(out, text); }

std::string json_escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 16);
  if (is_valid_utf8(bytes)) {
    append_json_escaped(out, bytes);
  } else {
    append_json_escaped(out, repair_utf8(bytes));
  }
  return out;
}

std::string json_double(double value) { return detail::decimal_text(value); }

}  // namespace scenario
