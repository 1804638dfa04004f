// UTF-8 repair: the result is well-formed, agrees with a reference decoder
// on where each replacement goes, and repairing it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string repaired = scenario::repair_utf8(bytes);
  FUZZ_REQUIRE_EQ(repaired, fuzz::reference_repair(bytes));
  FUZZ_REQUIRE(fuzz::is_well_formed(repaired));
  FUZZ_REQUIRE(scenario::is_valid_utf8(repaired));
  FUZZ_REQUIRE_EQ(scenario::repair_utf8(repaired), repaired);
  FUZZ_REQUIRE(scenario::is_valid_utf8(bytes) == fuzz::is_well_formed(bytes));
  return 0;
}
