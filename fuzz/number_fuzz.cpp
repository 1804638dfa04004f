// Unsigned decimal numbers of the command line and the settings: the parser
// agrees with a wide-integer reference on every text, including which error
// comes first, and every value reads back from its decimal text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "cli/environment.hpp"
#include "fuzz_support.hpp"

namespace {

using scenario::NumberError;
using Parsed = std::variant<std::uint64_t, NumberError>;

Parsed reference_parse(std::string_view text) {
  if (text.empty()) return NumberError::Empty;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return NumberError::InvalidDigit;
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint64_t>::max()) return NumberError::TooLarge;
  }
  return static_cast<std::uint64_t>(value);
}

void check_reads_back(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  for (const std::string& text : {digits, "+" + digits, "000" + digits})
    FUZZ_REQUIRE(scenario::parse_u64(text) == Parsed(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Parsed parsed = scenario::parse_u64(text);
  FUZZ_REQUIRE(parsed == reference_parse(text));
  if (const auto* error = std::get_if<NumberError>(&parsed)) FUZZ_REQUIRE(!scenario::describe(*error).empty());
  if (size >= sizeof(std::uint64_t)) {
    std::uint64_t value;
    std::memcpy(&value, data, sizeof value);
    check_reads_back(value);
  }
  return 0;
}
