// The quoted text form of failure messages: reading its escapes back gives
// the text (each byte that starts no character shown as U+FFFD), and
// nothing unprintable is left raw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "scenario/text_form.hpp"

namespace {

// Characters that must never appear raw: controls, combining diacritics,
// invisible format characters, line and paragraph separators, private use
// and noncharacters.
bool must_be_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE || c == 0xFFFF;
}

// \u{..}: lower-case hex without leading zeros, for a scalar value that has
// no shorter escape and is not printable ASCII.
std::optional<char32_t> read_code_point_escape(std::string_view text, std::size_t& at) {
  if (text.substr(at, 2) != "u{") return std::nullopt;
  at += 2;
  const std::size_t close = text.find('}', at);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(at, close - at);
  if (digits.empty() || digits.size() > 6 || digits.front() == '0') return std::nullopt;
  char32_t value = 0;
  for (const char d : digits) {
    if (d >= '0' && d <= '9') {
      value = value * 16 + static_cast<char32_t>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      value = value * 16 + static_cast<char32_t>(d - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  at = close + 1;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  if (value == '\t' || value == '\n' || value == '\r' || (value >= 0x20 && value < 0x7F)) return std::nullopt;
  return value;
}

std::optional<std::string> unquote(std::string_view inner) {
  std::string text;
  std::size_t at = 0;
  while (at < inner.size()) {
    if (inner[at] == '"') return std::nullopt;
    if (inner[at] != '\\') {
      char32_t c;
      const std::size_t n = fuzz::decode_one(inner, at, c);
      if (must_be_escaped(c)) return std::nullopt;
      text.append(inner.substr(at, n));
      at += n;
      continue;
    }
    if (++at == inner.size()) return std::nullopt;
    switch (inner[at]) {
      case '0': text += '\0'; ++at; continue;
      case 't': text += '\t'; ++at; continue;
      case 'n': text += '\n'; ++at; continue;
      case 'r': text += '\r'; ++at; continue;
      case '"': text += '"'; ++at; continue;
      case '\\': text += '\\'; ++at; continue;
      default: break;
    }
    const auto c = read_code_point_escape(inner, at);
    if (!c) return std::nullopt;
    text += fuzz::encode_utf8(*c);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string quoted = scenario::quoted_text(bytes);
  FUZZ_REQUIRE(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_REQUIRE(fuzz::is_well_formed(quoted));
  const auto text = unquote(std::string_view(quoted).substr(1, quoted.size() - 2));
  FUZZ_REQUIRE(text.has_value());
  FUZZ_REQUIRE_EQ(*text, fuzz::per_byte_repair(bytes));
  return 0;
}
