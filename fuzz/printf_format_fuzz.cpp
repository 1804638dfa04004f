// The runner's own printf formatting: for every format the input encodes
// (fuzz/printf_model.hpp), a text it writes itself is the C library's, byte
// for byte, it never writes past its buffer, and it writes every format of
// its own kind that fits.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "printf_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto next = [&]() -> unsigned char { return at < size ? data[at++] : 0; };
  const printf_model::Case c = printf_model::make_case(next, 1 + size % 8);
  const printf_model::Compared result = printf_model::compare(c);
  if (result.ours) {
    FUZZ_REQUIRE(result.fits);
    FUZZ_REQUIRE_EQ(result.got, result.expected);
  }
  if (c.plain && result.fits) FUZZ_REQUIRE(result.ours.has_value());
  return 0;
}
