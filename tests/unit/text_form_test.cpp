// The text form of every kind of value a check can show.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "scenario/text_form.hpp"

namespace shop {
enum Colour { Red, Green = 7 };
// The underlying type is a character type, so this shows that an enumeration prints as its number,
// -3, and not as a character.
enum class Size : std::int8_t { Small = -3 };
// The result of to_text appears as it is, without the quotes that a string_view value would get.
enum class Named : unsigned char { On };
std::string_view to_text(Named) { return "On"; }
enum class Styled { First };
std::string text_form(Styled) { return "Styled::First"; }
struct Streamed {
  int v;
};
std::ostream& operator<<(std::ostream& out, const Streamed& s) { return out << "Streamed#" << s.v; }
// Its own form wins over its operator<<.
struct Both {};
std::ostream& operator<<(std::ostream& out, const Both&) { return out << "stream"; }
std::string text_form(const Both&) { return "own form"; }
// Has no text_form at this point; the overload follows after the table. The table can still use it
// because a template finds such overloads through the argument's namespace when it is
// instantiated, so the overload has to stay in shop.
struct Late {
  int v;
};
// Would print as 1 through the stream's operator for bool.
struct ConvertsToBool {
  operator bool() const { return true; }
};
struct Member {
  int field;
};
}  // namespace shop

// Checked at compile time, because a stray conversion would otherwise go unnoticed and print a
// misleading value.
static_assert(!scenario::HasTextForm<shop::ConvertsToBool>, "an implicit conversion is no text form");
static_assert(scenario::HasTextForm<shop::Streamed>);

namespace {

using scenario::text_form;

// Turns a number into a pointer with a known printed form. The pointer is only shown, never
// dereferenced.
const int* address(std::uintptr_t value) { return reinterpret_cast<const int*>(value); }
// Only its address is used. That differs between builds, so the table compares just the "0x"
// prefix.
int sample_function() { return 0; }

TEST(TextForm, EachKindOfValueHasOneForm) {
  // The shown text is already computed when the row is built; kind only labels a mismatch.
  struct Case {
    const char* kind;
    std::string shown;
    std::string expected;
  };
  const char* const null_text = nullptr;
  const char* const some_text = "say \"hi\"\t";
  const char filled[3] = {'a', 'b', 'c'};  // no final NUL
  const int numbers[3] = {1, 2, 3};
  // Some rows come in pairs that pin down a distinction. 0.1f has to show float's own digits,
  // since widened to double it would need 0.10000000149011612. A single quote is escaped in a
  // character but a double quote is not, while in a string the double quote is. Plain char is
  // text, but signed and unsigned char are numbers. The set is given as 3, 1 and shown in its
  // sorted order, and the unordered map has a single entry because its order with more would be
  // unspecified.
  const Case cases[] = {
      {"double with a fraction", text_form(2.5), "2.5"},
      {"double that is whole", text_form(1000.0), "1000"},
      {"double below one", text_form(0.0042), "0.0042"},
      {"double needing 17 digits", text_form(0.1 + 0.2), "0.30000000000000004"},
      {"negative zero", text_form(-0.0), "-0"},
      {"infinity", text_form(std::numeric_limits<double>::infinity()), "inf"},
      {"negative infinity", text_form(-std::numeric_limits<double>::infinity()), "-inf"},
      {"not a number", text_form(std::nan("")), "NaN"},
      {"float's own shortest digits", text_form(0.1f), "0.1"},
      {"long double", text_form(0.25L), "0.25"},
      {"bool", text_form(true) + text_form(false), "truefalse"},
      {"char", text_form('a'), "'a'"},
      {"char line feed", text_form('\n'), "'\\n'"},
      {"char NUL", text_form('\0'), "'\\0'"},
      {"char single quote", text_form('\''), "'\\''"},
      {"char double quote", text_form('"'), "'\"'"},
      {"char backslash", text_form('\\'), "'\\\\'"},
      {"char control", text_form('\x1b'), "'\\u{1b}'"},
      {"char byte of a longer sequence", text_form(static_cast<char>(0xe9)), "'\\x{e9}'"},
      {"char8_t", text_form(u8'z'), "'z'"},
      {"char16_t letter", text_form(u'\u00e9'), "'\u00e9'"},
      {"char16_t lone surrogate", text_form(static_cast<char16_t>(0xd800)), "'\\u{d800}'"},
      {"char32_t beyond the BMP", text_form(U'\U0001F4E6'), "'\U0001F4E6'"},
      {"char32_t combining mark", text_form(U'\u0301'), "'\\u{301}'"},
      {"wchar_t", text_form(L'w'), "'w'"},
      {"signed char is a number", text_form(static_cast<signed char>(-5)), "-5"},
      {"unsigned char is a number", text_form(static_cast<unsigned char>(200)), "200"},
      {"int8_t is a number", text_form(std::int8_t{65}), "65"},
      {"uint8_t is a number", text_form(std::uint8_t{66}), "66"},
      {"int", text_form(-42), "-42"},
      {"largest unsigned", text_form(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"smallest signed", text_form(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"std::string", text_form(std::string("a\"b")), "\"a\\\"b\""},
      {"string_view", text_form(std::string_view("tab\there")), "\"tab\\there\""},
      {"const char*", text_form(some_text), "\"say \\\"hi\\\"\\t\""},
      {"null const char*", text_form(null_text), "nullptr"},
      {"string literal", text_form("lit"), "\"lit\""},
      {"char buffer without NUL", text_form(filled), "\"abc\""},
      {"u8string", text_form(std::u8string(u8"\u00e9")), "\"\u00e9\""},
      {"u16string with a pair", text_form(std::u16string(u"a\U0001F4E6")), "\"a\U0001F4E6\""},
      {"u32string literal", text_form(U"x\ty"), "\"x\\ty\""},
      {"wstring", text_form(std::wstring(L"w")), "\"w\""},
      {"pointer", text_form(address(0xdeadbeef)), "0xdeadbeef"},
      {"null pointer", text_form(static_cast<int*>(nullptr)), "nullptr"},
      {"nullptr", text_form(nullptr), "nullptr"},
      {"null unique_ptr", text_form(std::unique_ptr<int>()), "nullptr"},
      {"null shared_ptr", text_form(std::shared_ptr<int>()), "nullptr"},
      {"function pointer", text_form(&sample_function).substr(0, 2), "0x"},
      {"member pointer", text_form(&shop::Member::field), "<member pointer>"},
      {"null member pointer", text_form(static_cast<int shop::Member::*>(nullptr)), "nullptr"},
      {"unscoped enumeration", text_form(shop::Green), "7"},
      {"scoped enumeration", text_form(shop::Size::Small), "-3"},
      {"std::byte", text_form(std::byte{255}), "255"},
      {"enumeration with to_text", text_form(shop::Named::On), "On"},
      {"enumeration with its own text_form", text_form(shop::Styled::First), "Styled::First"},
      {"pair", text_form(std::pair<int, std::string>(1, "a")), "(1, \"a\")"},
      {"tuple", text_form(std::tuple<int, char, double>(1, 'c', 2.5)), "(1, 'c', 2.5)"},
      {"empty tuple", text_form(std::tuple<>()), "()"},
      {"map", text_form(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}"},
      {"unordered map", text_form(std::unordered_map<int, bool>{{1, true}}), "{1: true}"},
      {"set", text_form(std::set<int>{3, 1}), "{1, 3}"},
      {"empty set", text_form(std::set<int>()), "{}"},
      {"vector", text_form(std::vector<std::string>{"Hoodie", "Poster"}), "[\"Hoodie\", \"Poster\"]"},
      {"empty vector", text_form(std::vector<int>()), "[]"},
      {"list of doubles", text_form(std::list<double>{0.5, 1e-7}), "[0.5, 0.0000001]"},
      {"C array", text_form(numbers), "[1, 2, 3]"},
      {"vector of bool", text_form(std::vector<bool>{true, false}), "[true, false]"},
      {"absent optional", text_form(std::optional<int>()), "None"},
      {"present optional", text_form(std::optional<std::string>("x")), "Some(\"x\")"},
      {"nullopt", text_form(std::nullopt), "None"},
      {"optional in a vector", text_form(std::vector<std::optional<char>>{'a', std::nullopt}), "[Some('a'), None]"},
      {"variant", text_form(std::variant<int, std::string>("v")), "\"v\""},
      {"variant of monostate", text_form(std::variant<std::monostate, int>()), "monostate"},
      {"type with operator<<", text_form(shop::Streamed{4}), "Streamed#4"},
      {"range of streamed values", text_form(std::vector<shop::Streamed>{{1}, {2}}), "[Streamed#1, Streamed#2]"},
      {"own text_form over operator<<", text_form(shop::Both{}), "own form"},
      {"text_form declared after its use", text_form(shop::Late{9}), "Late#9"},
      {"nested in a library type", text_form(std::optional<shop::Late>(shop::Late{1})), "Some(Late#1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.kind;
}

TEST(TextForm, FloatingPointFormsReadBackAsTheSameValue) {
  // The values reach both ends of the range, 4.9e-324 being the smallest positive double. They
  // have to read back exactly equal, not merely close, and without an exponent, so DBL_MAX is
  // written out in its full 309 digits.
  for (const double value : {DBL_MAX, DBL_MIN, 4.9e-324, 1.0 / 3.0, -123456.789, 5e-7}) {
    const std::string shown = text_form(value);
    EXPECT_EQ(std::strtod(shown.c_str(), nullptr), value) << shown;
    EXPECT_EQ(shown.find('e'), std::string::npos) << shown;
  }
  for (const float value : {FLT_MAX, FLT_MIN, 1.0f / 3.0f}) {
    const std::string shown = text_form(value);
    // Read back with strtof because the digits are just enough to identify a float; read as a
    // double they would generally name a slightly different value.
    EXPECT_EQ(std::strtof(shown.c_str(), nullptr), value) << shown;
  }
}

}  // namespace

// Declared after the table that uses it: the form is chosen where it is used.
namespace shop {
std::string text_form(const Late& late) { return "Late#" + std::to_string(late.v); }
}  // namespace shop

namespace bytes {
// Two 4-byte integers leave no padding, so all eight bytes have known values and the expected text
// can be exact.
struct Pair {
  std::int32_t a;
  std::int32_t b;
};
union Word {
  std::uint32_t whole;
  unsigned char parts[4];
};
// 258 is 0x0102, so its bytes would read 02-01 here; the expected "258" shows that the number was
// used instead.
enum class Mode : std::uint16_t { Fast = 258 };
// Its members are private and it has no operator<<, so only the bytes of the object can be shown.
// Two single-byte members make it exactly two bytes long.
class Hidden {
 public:
  explicit Hidden(std::uint8_t v) : v_(v) {}

 private:
  std::uint8_t v_;
  std::uint8_t w_ = 0xab;
};
struct Large {
  unsigned char bytes[200];
};
}  // namespace bytes

namespace {

// Values with no form of their own show their bytes in pairs (this machine
// is little-endian); an enumeration keeps its number.
TEST(TextForm, AValueWithoutAFormShowsItsBytes) {
  // Each integer is stored lowest byte first, so 1 becomes 01 00 00 00, printed as the pairs 01-00
  // and 00-00.
  EXPECT_EQ(text_form(bytes::Pair{1, 2}), "8-byte object <01-00 00-00 02-00 00-00>");
  bytes::Word word{};
  word.whole = 0x0a0b0c0d;
  EXPECT_EQ(text_form(word), "4-byte object <0D-0C 0B-0A>");
  EXPECT_EQ(text_form(bytes::Hidden(0x7f)), "2-byte object <7F-AB>");
  EXPECT_EQ(text_form(bytes::Mode::Fast), "258");
  // The byte display is a fallback: text_form accepts these types although HasTextForm is false
  // for them.
  static_assert(!scenario::HasTextForm<bytes::Pair> && !scenario::HasTextForm<bytes::Hidden>);
}

TEST(TextForm, ALargeValueShowsItsFirstAndLastBytes) {
  bytes::Large large{};
  // Each byte holds its own offset, so the printed hex tells which bytes were kept. 3F is offset
  // 63 and 88 is offset 136, so the first 64 and the last 64 of the 200 bytes are shown and the 72
  // between them give way to the dots.
  for (std::size_t i = 0; i < sizeof large.bytes; ++i) large.bytes[i] = static_cast<unsigned char>(i);
  const std::string shown = text_form(large);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(shown.rfind("200-byte object <00-01 02-03", 0), 0u) << shown;
  EXPECT_NE(shown.find("3E-3F ... 88-89"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 6), "C6-C7>") << shown;
}

}  // namespace
