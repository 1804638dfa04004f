/*
 * Backs the fuzz targets with failure reports, silencing of descriptors 1 and 2, and plain readers
 * of UTF-8 and JSON strings. Both repairs share one loop built on valid_prefix_length, and text
 * counts as well formed when repair leaves it unchanged, a test the JSON reader and the fake
 * environment both use. Reporting and silencing share one set of saved descriptors, which must be
 * made while 1 and 2 still lead to the real outputs.
 */
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace fuzz {
namespace {

struct Descriptors {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The copies are numbered 3 or higher, so a later dup2 onto 1 or 2 leaves them alone.
  int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  int err = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  Descriptors() { __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(err))); }
};

Descriptors& descriptors() {
  // Built on first use. In Silenced the dup2 argument is evaluated before the call, so the copies
  // are taken before anything is redirected.
  static Descriptors d;
  return d;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text, so the loop goes on with the rest and gives up on an
    // error.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Number of bytes the lead byte announces, by its high bits alone; 0 for a
// continuation byte or 0xF8 and above.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Both tables are indexed by encoded length, 1 to 4; entry 0 is filler. The lower bounds rule out
// overlong forms: lead 0xC0 reaches at most 0x3F, below the 0x80 that two bytes require.
constexpr char32_t lowest_value[] = {0, 0, 0x80, 0x800, 0x10000};
constexpr char32_t highest_value[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};

// Whether `prefix` begins the encoding of some Unicode scalar value: the
// values whose encodings start with it form one range, which must meet the
// values of that length outside the surrogates.
bool begins_scalar(std::string_view prefix) {
  const auto lead = static_cast<unsigned char>(prefix[0]);
  const std::size_t length = announced_length(lead);
  if (length == 0 || prefix.size() > length) return false;
  if (length == 1) return true;
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < prefix.size(); ++i) {
    const auto b = static_cast<unsigned char>(prefix[i]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // Each byte still to come adds six free bits, so the prefix covers the values from all zeros to
  // all ones. ED A0 gives 0x360 and so 0xD800 to 0xD83F, all surrogates, and is refused; ED alone
  // covers 0xD000 to 0xDFFF and passes.
  const std::size_t missing_bits = 6 * (length - prefix.size());
  const char32_t low = std::max<char32_t>(value << missing_bits, lowest_value[length]);
  const char32_t high = std::min<char32_t>((value << missing_bits) | ((char32_t{1} << missing_bits) - 1), highest_value[length]);
  if (low > high) return false;
  return !(low >= 0xD800 && high <= 0xDFFF);
}

// Longest prefix at `at` that begins a scalar value's encoding (0 if none).
std::size_t valid_prefix_length(std::string_view bytes, std::size_t at) {
  std::size_t k = 0;
  while (at + k < bytes.size() && k < 4 && begins_scalar(bytes.substr(at, k + 1))) ++k;
  return k;
}

// A character is copied only when its valid prefix is as long as the lead byte announces. For E2
// 82 41 the prefix is 2 of 3 bytes: per_byte false writes one U+FFFD and skips both, per_byte true
// writes two. The minimum step of 1 keeps the loop moving when no prefix is valid.
std::string repair(std::string_view bytes, bool per_byte) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t k = valid_prefix_length(bytes, at);
    if (k > 0 && k == announced_length(static_cast<unsigned char>(bytes[at]))) {
      out.append(bytes.substr(at, k));
      at += k;
    } else {
      out.append("\xEF\xBF\xBD");
      at += per_byte ? 1 : std::max<std::size_t>(k, 1);
    }
  }
  return out;
}

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<char32_t> read_hex4(std::string_view text, std::size_t at) {
  // at must not lie past the end, or the unsigned subtraction would wrap round.
  if (text.size() - at < 4) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto digit = hex_value(text[at + i]);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

}  // namespace

void violated(const char* property, const char* file, int line, std::string_view detail) {
  std::string text = "fuzz property violated at ";
  text += file;
  text += ':' + std::to_string(line) + ": " + property + "\n";
  if (!detail.empty()) text += std::string(detail) + "\n";
  write_all(descriptors().err, text);
  std::abort();
}

std::string show_pair(std::string_view left, std::string_view right) {
  const auto hex = [](std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char matters: a negative char would make c >> 4 a negative index.
    for (const unsigned char c : s.substr(0, 256)) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out + (s.size() > 256 ? "..." : "");
  };
  return "  left:  " + hex(left) + "\n  right: " + hex(right);
}

Silenced::Silenced() {
  ::dup2(descriptors().null, 1);
  ::dup2(descriptors().null, 2);
}

// Goes back to the saved originals, not to what was in place when this object was built, so the
// first of two overlapping objects to end lifts the silence for both.
Silenced::~Silenced() {
  ::dup2(descriptors().out, 1);
  ::dup2(descriptors().err, 2);
}

std::string reference_repair(std::string_view bytes) { return repair(bytes, false); }
std::string per_byte_repair(std::string_view bytes) { return repair(bytes, true); }

// No range check: the caller must pass a scalar value. 0x20AC takes the third branch and becomes
// E2 82 AC.
std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::size_t decode_one(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = announced_length(lead);
  if (length == 1) {
    code_point = lead;
    return 1;
  }
  char32_t value = lead & (0xFF >> (length + 1));
  // The following bytes are read without a bounds check, so a character cut short must not get
  // here.
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  code_point = value;
  return length;
}

std::optional<std::string> decode_json_string(std::string_view escaped) {
  std::string out;
  std::size_t at = 0;
  while (at < escaped.size()) {
    const char c = escaped[at];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++at;
      continue;
    }
    if (++at == escaped.size()) return std::nullopt;
    const char kind = escaped[at++];
    switch (kind) {
      // continue goes on with the outer loop; only 'u' breaks out of the switch to the code below
      // it.
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return std::nullopt;
    }
    auto unit = read_hex4(escaped, at);
    if (!unit) return std::nullopt;
    at += 4;
    char32_t code_point = *unit;
    // A low surrogate is valid only after a high one, and the branch below consumes the two
    // together.
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (escaped.substr(at, 2) != "\\u") return std::nullopt;
      const auto low = read_hex4(escaped, at + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      at += 6;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    out += encode_utf8(code_point);
  }
  // Unescaped bytes were copied as they came, so their UTF-8 is checked here.
  if (!is_well_formed(out)) return std::nullopt;
  return out;
}

scenario::Environment fake_environment(std::map<std::string, std::string, std::less<>> settings) {
  // The returned function shares ownership of the map, so lookups stay valid after this call ends.
  auto shared = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(settings));
  return [shared](std::string_view name) -> std::optional<std::string> {
    const auto found = shared->find(name);
    if (found == shared->end() || !is_well_formed(found->second)) return std::nullopt;
    return found->second;
  };
}

}  // namespace fuzz
