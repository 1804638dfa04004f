// JSON string escaping: the escaped text is a well-formed JSON string whose
// value is the repaired input, and numbers read back as the same double.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/json.hpp"

namespace {

// Escapes are the short ones where they exist and \u00xx with lower-case
// hex for the other control bytes; nothing else (not "/", nothing above
// U+007F) is escaped.
void check_escape_forms(std::string_view escaped) {
  for (std::size_t at = escaped.find('\\'); at != std::string_view::npos; at = escaped.find('\\', at)) {
    const char kind = escaped[at + 1];
    if (kind != 'u') {
      FUZZ_REQUIRE(std::string_view("\"\\btnfr").find(kind) != std::string_view::npos);
      at += 2;
      continue;
    }
    const std::string_view code = escaped.substr(at + 2, 4);
    FUZZ_REQUIRE(code.size() == 4 && code.find_first_not_of("0123456789abcdef") == std::string_view::npos);
    const unsigned long value = std::strtoul(std::string(code).c_str(), nullptr, 16);
    FUZZ_REQUIRE(value < 0x20 || value == 0x7F);
    FUZZ_REQUIRE(std::string_view("\b\t\n\f\r").find(static_cast<char>(value)) == std::string_view::npos);
    at += 6;
  }
}

void check_escape(std::string_view bytes) {
  const std::string escaped = scenario::json_escape(bytes);
  for (const unsigned char c : escaped) FUZZ_REQUIRE(c >= 0x20 && c != 0x7F);
  const auto decoded = fuzz::decode_json_string(escaped);
  FUZZ_REQUIRE(decoded.has_value());
  check_escape_forms(escaped);
  FUZZ_REQUIRE_EQ(*decoded, fuzz::reference_repair(bytes));
  // In pieces, as the report forms write large outputs: the same bytes,
  // wherever a piece ends.
  for (const std::size_t chunk : {std::size_t{1}, 22 + bytes.size() % 41, scenario::kTextChunkSize}) {
    std::string pieces;
    const auto sink = [&](std::string_view piece) {
      FUZZ_REQUIRE(piece.size() <= chunk);
      pieces += piece;
      return true;
    };
    scenario::ChunkedText out(sink, chunk);
    scenario::write_json_escaped(out, bytes);
    FUZZ_REQUIRE(out.finish());
    FUZZ_REQUIRE_EQ(pieces, escaped);
  }
  if (fuzz::is_well_formed(bytes)) {
    std::string appended = "[";
    scenario::append_json_escaped(appended, bytes);
    FUZZ_REQUIRE_EQ(appended, "[" + escaped);
  }
}

void check_number(std::string_view bytes) {
  if (bytes.size() < sizeof(double)) return;
  double value;
  std::memcpy(&value, bytes.data(), sizeof value);
  if (!std::isfinite(value)) return;
  const std::string text = scenario::json_double(value);
  FUZZ_REQUIRE(text.find_first_not_of("-0123456789.") == std::string::npos);
  FUZZ_REQUIRE(std::strtod(text.c_str(), nullptr) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_escape(bytes);
  check_number(bytes);
  return 0;
}
