// The text forms of numbers, characters, wide texts and addresses.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "scenario/text_form.hpp"

namespace scenario::detail {
namespace {

// The shortest round-trip digits come from the scientific form; fixed
// notation would print large values with all their exact digits instead.
template <class Float>
std::string positional_decimal(Float value) {
  // Tested first, so a NaN prints the same whatever its sign bit.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Ample for the shortest scientific form of even a long double, so the error code is not looked
  // at.
  std::array<char, 128> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');

  std::string out;
  std::string_view mantissa = text.substr(0, e);
  // The sign is taken from the text and not from a comparison with zero, so negative zero keeps it
  // and prints as "-0".
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a '+' after the 'e' is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  // The digits stay as they are and only the point moves. 1.25e-03 has digits 125 and point -2,
  // giving 0.00125; 1.25e+01 has point 2, giving 12.5; 1.5e+03 has point 4 but two digits, so two
  // zeros follow, giving 1500.
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

// Surrogates, 0xd800 to 0xdfff, are code points but not characters, and UTF-8 has no encoding for
// them.
bool is_scalar_value(char32_t c) { return c < 0xd800 || (c > 0xdfff && c <= 0x10ffff); }

// Does not check its input: callers pass scalar values only. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  const auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xc0 | (c >> 6)), byte(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    byte(0xe0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3f)), byte(0x80 | (c & 0x3f));
  } else {
    byte(0xf0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3f)), byte(0x80 | ((c >> 6) & 0x3f)), byte(0x80 | (c & 0x3f));
  }
}

std::string hex_escape(std::string_view prefix, std::uint32_t value) {
  std::array<char, 16> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
  return std::string(prefix) + std::string(digits.data(), end) + "}";
}

}  // namespace

std::string decimal_text(float value) { return positional_decimal(value); }
std::string decimal_text(double value) { return positional_decimal(value); }
std::string decimal_text(long double value) { return positional_decimal(value); }

namespace {

// Appended, not "'" + text: g++ 12 at -O3 warns about that form (-Wrestrict)
// where nothing overlaps.
std::string in_single_quotes(std::string_view inner) {
  std::string quoted;
  quoted.reserve(inner.size() + 2);
  quoted += '\'';
  quoted += inner;
  quoted += '\'';
  return quoted;
}

}  // namespace

// Both quote marks are settled here, because the other characters borrow the escapes of
// quoted_text, whose outer quotes are cut off and replaced by single ones. Inside single quotes it
// is the single quote that needs a backslash.
std::string quoted_character(char32_t code_point) {
  if (!is_scalar_value(code_point)) return in_single_quotes(hex_escape("\\u{", code_point));
  if (code_point == U'\'') return "'\\''";
  if (code_point == U'"') return "'\"'";
  std::string encoded;
  append_utf8(encoded, code_point);
  const std::string quoted = quoted_text(encoded);
  return in_single_quotes(std::string_view(quoted).substr(1, quoted.size() - 2));
}

// From 0x80 on, a lone byte is only a fragment in UTF-8, so its value is shown, as in '\x{ff}';
// below that, byte and code point are the same.
std::string quoted_code_unit(unsigned char byte) {
  if (byte >= 0x80) return in_single_quotes(hex_escape("\\x{", byte));
  return quoted_character(byte);
}

std::string quoted_wide_text(std::u32string_view text) {
  std::string encoded;
  // Each unit that is no scalar value becomes one U+FFFD, which keeps the text given to
  // quoted_text well-formed.
  for (const char32_t c : text) append_utf8(encoded, is_scalar_value(c) ? c : U'\ufffd');
  return quoted_text(encoded);
}

std::string quoted_wide_text(std::u16string_view text) {
  std::u32string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      // Each half carries ten bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The
      // low half is used up here, hence the extra step of i.
      decoded.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xd800) << 10) + (text[i + 1] - 0xdc00u));
      ++i;
    } else {
      decoded.push_back(unit);  // a lone surrogate becomes U+FFFD below
    }
  }
  return quoted_wide_text(std::u32string_view(decoded));
}

std::string address_text(const void* address) {
  if (address == nullptr) return "nullptr";
  // Two hex digits for each byte of an address, so the largest one just fits.
  std::array<char, 2 * sizeof(std::uintptr_t)> digits;
  const auto end =
      std::to_chars(digits.data(), digits.data() + digits.size(), reinterpret_cast<std::uintptr_t>(address), 16).ptr;
  return "0x" + std::string(digits.data(), end);
}

namespace {
void append_bytes(std::string& out, const unsigned char* bytes, std::size_t from, std::size_t to) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = from; i < to; ++i) {
    // The separator follows the byte's index in the whole object, not in the range, so pairs stay
    // aligned in the tail of a large object. A range that starts at an odd index opens with half a
    // pair.
    if (i != from) out += i % 2 == 0 ? ' ' : '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
}
}  // namespace

// Bytes in pairs, as C++ runners conventionally show an object they cannot
// print; a large object shows its first and last 64 bytes.
std::string object_bytes_text(const void* object, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(object);
  std::string out = std::to_string(size) + "-byte object <";
  constexpr std::size_t kShown = 64;
  // The slack of 4 avoids an ellipsis that would hide next to nothing: 132 bytes are shown whole,
  // while 133 bytes lose the middle 5.
  if (size <= 2 * kShown + 4) {
    append_bytes(out, bytes, 0, size);
  } else {
    append_bytes(out, bytes, 0, kShown);
    out += " ... ";
    append_bytes(out, bytes, size - kShown, size);
  }
  return out + ">";
}

// The stream is the library's, in its initial state, as a string stream
// made at the check would be.
std::string streamed_text(const void* value, void (*put)(std::ostream& out, const void* value)) {
  std::ostringstream out;
  put(out, value);
  return std::move(out).str();
}

}  // namespace scenario::detail
