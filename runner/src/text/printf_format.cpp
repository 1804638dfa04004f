/*
 * Formats a printf call directly when its directives are plain integer, character or string
 * conversions, and gives up with nullopt on anything else. format_into alternates between copying
 * literal text and, at each '%', parsing a Directive with read_directive and writing it with
 * put_conversion. Both writers go through one Output, which refuses a write that would pass the
 * capacity. A refusal anywhere abandons the whole call; bytes written before it stay in the buffer
 * and mean nothing. No terminating NUL is written.
 */
#include "text/printf_format.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string.h>  // strchrnul
#include <string_view>
#include <type_traits>
#include <sys/types.h>

namespace scenario {
namespace {

// Beyond this a width or a precision is left to the C library, which has
// its own answer (EOVERFLOW) for the ones past INT_MAX.
constexpr std::size_t kLargestNumber = 1'000'000;

// A cursor over the caller's buffer. at_ and left_ move together, and each write goes in whole or
// not at all.
class Output {
 public:
  Output(char* out, std::size_t capacity) : at_(out), left_(capacity) {}
  bool put(const char* bytes, std::size_t n) {
    if (!fits(n)) return false;
    // With capacity 0 the buffer may be null, and memcpy must not be given null even for 0 bytes.
    if (n != 0) std::memcpy(advance(n), bytes, n);
    return true;
  }
  bool fill(char c, std::size_t n) {
    if (!fits(n)) return false;
    if (n != 0) std::memset(advance(n), c, n);
    return true;
  }
  char* at() const { return at_; }

 private:
  bool fits(std::size_t n) const { return n <= left_; }
  // Where the next `n` bytes go.
  char* advance(std::size_t n) {
    char* into = at_;
    at_ += n;
    left_ -= n;
    return into;
  }

  char* at_;
  std::size_t left_;
};

// Single bits, so a directive's flags can be gathered in one word and checked against a mask of
// the allowed ones.
enum Flag : unsigned { kLeft = 1, kZero = 2, kPlus = 4, kSpace = 8, kAlternate = 16 };
enum class Length { Int, Char, Short, Long, LongLong, Max, Size, Difference };

// A width of 0 means none. Precision has to tell absent from 0: "%d" writes 0 as "0", "%.0d"
// writes nothing for it.
struct Directive {
  unsigned flags = 0;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
  Length length = Length::Int;
  char conversion = 0;
};

// A decimal number at `p`; nullopt past kLargestNumber.
std::optional<std::size_t> read_number(const char*& p) {
  // With no digit at `p` the result is 0, so a missing width reads as 0 and "%.d" as precision 0.
  std::size_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<std::size_t>(*p++ - '0');
    // Checked after each digit, so the value cannot overflow however long the number is.
    if (value > kLargestNumber) return std::nullopt;
  }
  return value;
}

unsigned flag_of(char c) {
  switch (c) {
    case '-': return kLeft;
    case '0': return kZero;
    case '+': return kPlus;
    case ' ': return kSpace;
    case '#': return kAlternate;
    default: return 0;
  }
}

// The flags each conversion gives a meaning; any other is left to the
// C library, whatever it makes of it.
unsigned flags_allowed(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i': return kLeft | kZero | kPlus | kSpace;
    case 'u': return kLeft | kZero;
    case 'x':
    case 'X': return kLeft | kZero | kAlternate;
    case 'c':
    case 's': return kLeft;
    default: return 0;
  }
}

// Parses the conversion after a '%'; `p` ends past it. Nullopt: not ours.
std::optional<Directive> read_directive(const char*& p) {
  Directive directive;
  // Zeros before the width are taken here as flags: "%08d" gives kZero and then width 8. The
  // terminator is no flag, so the loop stops there.
  while (const unsigned flag = flag_of(*p)) {
    directive.flags |= flag;
    ++p;
  }
  const std::optional<std::size_t> width = read_number(p);
  if (!width) return std::nullopt;
  directive.width = *width;
  if (*p == '.') {
    ++p;
    directive.precision = read_number(p);
    if (!directive.precision) return std::nullopt;
  }
  switch (*p) {
    case 'h':
      // p[1] can be read because *p is not the terminator; at worst p[1] is.
      directive.length = p[1] == 'h' ? Length::Char : Length::Short;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      directive.length = p[1] == 'l' ? Length::LongLong : Length::Long;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'j': directive.length = Length::Max, ++p; break;
    case 'z': directive.length = Length::Size, ++p; break;
    case 't': directive.length = Length::Difference, ++p; break;
    default: break;
  }
  directive.conversion = *p;
  // A '*', a floating-point letter, 'p', 'n' and the end of the format all arrive here as the
  // conversion and get 0, which refuses them before any argument is read for them.
  const unsigned allowed = flags_allowed(directive.conversion);
  if (allowed == 0 || (directive.flags & ~allowed) != 0) return std::nullopt;
  const bool text = directive.conversion == 'c' || directive.conversion == 's';
  // "%lc" and "%ls" take wide characters, which the byte-wise writers below cannot convert.
  if (text && directive.length != Length::Int) return std::nullopt;
  if (directive.conversion == 'c' && directive.precision) return std::nullopt;
  ++p;
  return directive;
}

// Types narrower than int arrive promoted, so Char and Short read a whole unsigned and then cut
// it: "%hhu" with 300 gives 44. The list comes by pointer so that the next directive continues
// after this argument.
std::uintmax_t read_unsigned(Length length, va_list* args) {
  switch (length) {
    case Length::Int: return va_arg(*args, unsigned);
    case Length::Char: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::Long: return va_arg(*args, unsigned long);
    case Length::LongLong: return va_arg(*args, unsigned long long);
    case Length::Max: return va_arg(*args, std::uintmax_t);
    case Length::Size: return va_arg(*args, std::size_t);
    case Length::Difference: return static_cast<std::make_unsigned_t<std::ptrdiff_t>>(va_arg(*args, std::ptrdiff_t));
  }
  return 0;
}

// The signed counterpart cuts the same way: "%hhd" with 200 gives -56.
std::intmax_t read_signed(Length length, va_list* args) {
  switch (length) {
    case Length::Int: return va_arg(*args, int);
    case Length::Char: return static_cast<signed char>(va_arg(*args, int));
    case Length::Short: return static_cast<short>(va_arg(*args, int));
    case Length::Long: return va_arg(*args, long);
    case Length::LongLong: return va_arg(*args, long long);
    case Length::Max: return va_arg(*args, std::intmax_t);
    case Length::Size: return va_arg(*args, ssize_t);
    case Length::Difference: return va_arg(*args, std::ptrdiff_t);
  }
  return 0;
}

// The two digits of each number from 00 to 99, so those of v start at index 2 * v.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of `value` end at `end`; returns where they begin.
char* decimal_digits(std::uintmax_t value, char* end) {
  // Two digits per division, written from the right: 12345 stores 45, then 23, and leaves 1 for
  // the single-digit case below.
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<std::size_t>(value) * 2;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

char* hex_digits(std::uintmax_t value, char* end, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs before the test so that 0 still yields one digit.
  do {
    *--end = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return end;
}

// Sign or prefix, zeros for the precision or the 0 flag, the digits, and
// blanks for the width on the side the - flag says.
bool put_integer(Output& out, const Directive& directive, std::uintmax_t magnitude, std::string_view prefix) {
  // Holds the digits alone, at most 20 for a 64-bit value in decimal. Prefix, zeros and blanks go
  // straight to `out`, so a large precision needs no room here.
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  const char* begin = end;
  // A precision of 0 writes no digit for 0.
  if (magnitude != 0 || directive.precision != std::size_t{0})
    begin = directive.conversion == 'x' || directive.conversion == 'X' ? hex_digits(magnitude, end, directive.conversion == 'X')
                                                             : decimal_digits(magnitude, end);
  const auto digits = static_cast<std::size_t>(end - begin);
  // For "%8.5d" with 42: 2 digits, 3 zeros, length 5 and 3 blanks, giving "   00042".
  std::size_t zeros = directive.precision && *directive.precision > digits ? *directive.precision - digits : 0;
  std::size_t length = prefix.size() + zeros + digits;
  std::size_t blanks = directive.width > length ? directive.width - length : 0;
  // The 0 flag turns the blanks into zeros after the sign: "%08d" with -42 gives "-0000042". A '-'
  // flag or a precision cancels it.
  if ((directive.flags & kZero) && !(directive.flags & kLeft) && !directive.precision) {
    zeros += blanks;
    blanks = 0;
  }
  if (!(directive.flags & kLeft) && !out.fill(' ', blanks)) return false;
  if (!out.put(prefix.data(), prefix.size()) || !out.fill('0', zeros) || !out.put(begin, digits)) return false;
  return !(directive.flags & kLeft) || out.fill(' ', blanks);
}

// The width only ever adds blanks; text longer than it is written in full.
bool put_padded(Output& out, const Directive& directive, const char* bytes, std::size_t n) {
  const std::size_t blanks = directive.width > n ? directive.width - n : 0;
  if (!(directive.flags & kLeft) && !out.fill(' ', blanks)) return false;
  if (!out.put(bytes, n)) return false;
  return !(directive.flags & kLeft) || out.fill(' ', blanks);
}

// Each conversion handled here takes exactly one argument, which keeps the list in step with the
// format.
bool put_conversion(Output& out, const Directive& directive, va_list* args) {
  switch (directive.conversion) {
    case 'd':
    case 'i': {
      const std::intmax_t value = read_signed(directive.length, args);
      // The magnitude of the most negative value too, in unsigned arithmetic.
      const std::uintmax_t magnitude =
          value < 0 ? std::uintmax_t{0} - static_cast<std::uintmax_t>(value) : static_cast<std::uintmax_t>(value);
      // A minus sign comes first, then the + flag, which wins over the space flag when both are
      // given.
      const std::string_view sign = value < 0 ? "-" : (directive.flags & kPlus) ? "+" : (directive.flags & kSpace) ? " " : "";
      return put_integer(out, directive, magnitude, sign);
    }
    case 'u':
      return put_integer(out, directive, read_unsigned(directive.length, args), "");
    case 'x':
    case 'X': {
      const std::uintmax_t value = read_unsigned(directive.length, args);
      // Zero gets no prefix even with the # flag: "%#x" writes it as "0".
      const bool prefixed = (directive.flags & kAlternate) && value != 0;
      return put_integer(out, directive, value, prefixed ? (directive.conversion == 'x' ? "0x" : "0X") : "");
    }
    case 'c': {
      // A zero argument writes a NUL byte, which counts in the returned length like any other.
      const char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
      return put_padded(out, directive, &c, 1);
    }
    case 's': {
      const char* text = va_arg(*args, const char*);
      // The C library writes its own text for a null pointer.
      if (text == nullptr) return false;
      // With a precision the string need not be terminated, so no more than that many bytes may be
      // read.
      const std::size_t n = directive.precision ? ::strnlen(text, *directive.precision) : std::strlen(text);
      return put_padded(out, directive, text, n);
    }
    default:
      return false;
  }
}

bool format_into(Output& output, const char* p, va_list* args) {
  for (;;) {
    // Without another '%' this points at the terminator, so the last literal stretch is copied
    // before the return.
    const char* percent = ::strchrnul(p, '%');
    if (!output.put(p, static_cast<std::size_t>(percent - p))) return false;
    if (*percent == '\0') return true;
    p = percent + 1;
    // Only a bare "%%" is handled here; "%-%" goes to read_directive and is refused.
    if (*p == '%') {
      ++p;
      if (!output.put("%", 1)) return false;
      continue;
    }
    const std::optional<Directive> directive = read_directive(p);
    if (!directive || !put_conversion(output, *directive, args)) return false;
  }
}

}  // namespace

std::optional<std::size_t> format_plain_printf(char* out, std::size_t capacity, const char* format,
                                               va_list args) noexcept {
  // printf reports its length as an int, so output longer than INT_MAX is refused like output that
  // does not fit.
  if (capacity > INT_MAX) capacity = INT_MAX;
  Output output(out, capacity);
  // A copy of its own, handed down by address: a va_list passed on by
  // value may not be read again by its caller on every ABI.
  va_list arguments;
  // Reading from the copy leaves the caller's list where it was, so the same arguments can still
  // be used after nullopt.
  va_copy(arguments, args);
  const bool formatted = format_into(output, format, &arguments);
  va_end(arguments);
  if (!formatted) return std::nullopt;
  return static_cast<std::size_t>(output.at() - out);
}

}  // namespace scenario
