#include "text/json.hpp"

#include <array>
#include <charconv>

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
    std::size_t end = pos;
    while (end < text.size() && !needs_escape[static_cast<unsigned char>(text[end])]) ++end;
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

std::string json_double(double value) {
  // The shortest round-trip digits come from the scientific form; fixed
  // notation would print large values with all their exact digits instead.
  std::array<char, 64> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf, nan

  std::string out;
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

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

}  // namespace scenario
