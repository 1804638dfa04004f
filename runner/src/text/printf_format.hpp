#pragma once
// printf's own formatting for the formats scenarios print most: plain text,
// %s, %c and the integer conversions. The C library's vsnprintf sets up a
// string stream and walks its general machinery for every call; for a log
// line of a few words that costs more than the rest of its way into a
// capture. Anything else is left to the C library.

#include <cstdarg>
#include <cstddef>
#include <optional>

namespace scenario {

// Writes what vsnprintf(out, capacity, format, args) would write, without
// the terminating null byte, and returns its length, for formats made only
// of plain text, %% and the conversions d i u x X c s with the flags
// - 0 + space # (each where the C standard gives it a meaning), a decimal
// width and precision, and the length modifiers hh h l ll j z t. Returns
// nullopt for any other format, a null %s, or a text longer than
// `capacity`: the caller then asks the C library. `args` is read through a
// copy, so the caller may still hand it on.
std::optional<std::size_t> format_plain_printf(char* out, std::size_t capacity, const char* format,
                                               va_list args) noexcept;

}  // namespace scenario
