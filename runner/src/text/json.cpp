#include "text/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "scenario/text_form.hpp"
#include "text/utf8.hpp"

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

void append_escape(std::string& out, unsigned char b) {
  if (const char c = short_escape(b)) {
    out.push_back('\\');
    out.push_back(c);
    return;
  }
  constexpr char hex[] = "0123456789abcdef";
  const char code[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
  out.append(code, sizeof code);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = plain_run_end(text, pos);
    out.append(text.data() + pos, end - pos);
    if (end == text.size()) break;
    append_escape(out, static_cast<unsigned char>(text[end]));
    pos = end + 1;
  }
}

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
