#pragma once
// printf formats built from a stream of bytes, for holding the runner's own
// formatter (text/printf_format.hpp) against the C library's vsnprintf: the
// fuzz target reads the bytes from its input, the unit test from a seeded
// generator. The formats mix what the runner formats itself with what it
// leaves to the C library (other conversions, `*`, flags it does not take,
// widths past its buffer, a null %s), so that both sides of that line are
// tried.
//
// Every argument travels in a 64-bit integer slot, a pointer for %s: on
// x86-64 an int, a long and a pointer all go in the same slots, and both
// formatters read a narrower argument from the slot's low bits alike.

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/printf_format.hpp"

namespace printf_model {

inline constexpr std::size_t kSlots = 8;

struct Case {
  std::string format;
  std::array<long long, kSlots> slots{};
  std::size_t capacity = 1024;
  // Whether the format holds only what the runner formats itself; it still
  // leaves it to the C library when the text does not fit.
  bool plain = true;
};

// Texts for %s: empty, short, with bytes a console would escape, not UTF-8,
// and one longer than most buffers.
inline const char* text_argument(unsigned pick) {
  static const std::string long_text(3000, 'L');
  static const char* const texts[] = {"", "a", "hello, world", "tab\there \"quoted\"", "\xc3\xbc" "ber",
                                      "\xff\xfe not UTF-8", "%d %s no conversion", long_text.c_str()};
  return texts[pick % (sizeof texts / sizeof texts[0])];
}

inline long long integer_argument(unsigned pick, std::uint64_t random) {
  static const long long values[] = {0, 1, -1, 7, 9, 10, 99, 100, -100, 255, 256, 65535, 65536, 2147483647,
                                     -2147483647 - 1, 4294967295LL, 9223372036854775807LL,
                                     -9223372036854775807LL - 1, 0x7f, 0x80, 12345, -12345};
  if (pick % 4 == 0) return static_cast<long long>(random);
  return values[pick % (sizeof values / sizeof values[0])];
}

// Builds a case from `next`, a function that returns the next byte (and
// keeps returning 0 once its bytes run out).
template <class Next>
Case make_case(Next&& next, std::size_t pieces) {
  Case c;
  std::size_t slot = 0;
  const auto take_slot = [&](long long value) {
    if (slot < kSlots) c.slots[slot++] = value;
  };
  const auto random64 = [&] {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = (r << 8) | next();
    return r;
  };
  c.capacity = (next() % 4 == 0) ? next() % 200 : 1024;
  for (std::size_t piece = 0; piece < pieces && slot + 2 <= kSlots; ++piece) {
    const unsigned kind = next() % 8;
    if (kind < 2) {
      // Plain text, sometimes with bytes above ASCII.
      const unsigned length = next() % 12;
      for (unsigned i = 0; i < length; ++i) {
        const unsigned char b = next();
        c.format += b == 0 || b == '%' ? 'x' : static_cast<char>(b);
      }
      continue;
    }
    if (kind == 2) {
      c.format += "%%";
      continue;
    }
    c.format += '%';
    const unsigned flags = next();
    static const char flag_chars[] = {'-', '0', '+', ' ', '#', '\'', 'I'};
    std::string flags_text;
    for (unsigned i = 0; i < 7; ++i)
      if (flags & (1u << i) && next() % 3 == 0) flags_text += flag_chars[i];
    c.format += flags_text;
    const unsigned width = next() % 8;
    if (width == 1) {
      c.format += '*';
      take_slot(static_cast<long long>(next() % 40) - 10);
      c.plain = false;
    } else if (width == 2) {
      c.format += std::to_string(next() % 30 + 1);
    } else if (width == 3) {
      c.format += std::to_string(1000 + next() * 10);
    }
    const unsigned precision = next() % 6;
    bool has_precision = precision >= 2;
    if (precision == 2) {
      c.format += '.';
    } else if (precision == 3) {
      c.format += '.';
      c.format += std::to_string(next() % 25);
    } else if (precision == 4) {
      c.format += ".0";
      c.format += std::to_string(next() % 10);
    } else if (precision == 5) {
      c.format += ".*";
      take_slot(static_cast<long long>(next() % 40) - 10);
      c.plain = false;
    }
    static const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'c', 's', 'd', 's', 'o', 'f', 'p', '%'};
    const char conversion = conversions[next() % sizeof conversions];
    // Lengths only on the integer conversions: on %c or %s one asks for
    // wide text, which these slots do not hold, and on %f a long double,
    // read from memory past the slots in registers, would shift every
    // argument after it.
    static const char* const lengths[] = {"", "", "", "hh", "h", "l", "ll", "j", "z", "t", "q"};
    const char* length = lengths[next() % (sizeof lengths / sizeof lengths[0])];
    if (std::string_view("diuxXo").find(conversion) == std::string_view::npos) length = "";
    c.format += length;
    c.format += conversion;

    // What the runner's formatter takes.
    const std::string_view all(flags_text);
    const auto only = [&](std::string_view allowed) { return all.find_first_not_of(allowed) == all.npos; };
    const bool number = std::string_view("diuxX").find(conversion) != std::string_view::npos;
    const bool text = conversion == 'c' || conversion == 's';
    const std::string_view length_text(length);
    bool ours = number || text;
    if (conversion == 'd' || conversion == 'i') ours = ours && only("-0+ ");
    if (conversion == 'u') ours = ours && only("-0");
    if (conversion == 'x' || conversion == 'X') ours = ours && only("-0#");
    if (text) ours = ours && only("-") && length_text.empty();
    if (conversion == 'c') ours = ours && !has_precision;
    if (length_text == "q") ours = false;
    if (!ours) c.plain = false;

    if (conversion == 's') {
      const unsigned pick = next();
      // Now and then a null pointer, which the C library prints its own way.
      if (pick % 16 == 15) {
        take_slot(0);
        c.plain = false;
      } else {
        take_slot(reinterpret_cast<long long>(text_argument(pick)));
      }
    } else if (conversion == 'p') {
      take_slot(static_cast<long long>(random64()));
    } else if (conversion != 'f' && conversion != '%') {
      take_slot(integer_argument(next(), random64()));
    }
  }
  return c;
}

inline std::optional<std::size_t> runner_format(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::size_t> length = scenario::format_plain_printf(out, capacity, format, args);
  va_end(args);
  return length;
}

struct Compared {
  std::optional<std::size_t> ours;  // what the runner's formatter returned
  std::string expected;             // the C library's text, whole
  std::string got;                  // the runner's
  bool fits = false;                // the C library's text fits the case's capacity
};

inline Compared compare(const Case& c) {
  const auto& s = c.slots;
  Compared result;
  std::vector<char> expected(8192);
  const int length = std::snprintf(expected.data(), expected.size(), c.format.c_str(), s[0], s[1], s[2], s[3], s[4],
                                   s[5], s[6], s[7]);
  if (length >= 0) result.expected.assign(expected.data(), std::min<std::size_t>(length, expected.size() - 1));
  result.fits = length >= 0 && static_cast<std::size_t>(length) <= c.capacity;
  // Exactly the capacity, so that a write past it shows under AddressSanitizer.
  std::vector<char> got(c.capacity);
  result.ours = runner_format(got.data(), c.capacity, c.format.c_str(), s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                              s[7]);
  if (result.ours) result.got.assign(got.data(), *result.ours);
  return result;
}

}  // namespace printf_model
