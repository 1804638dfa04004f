#pragma once
#include <string>
#include <string_view>

namespace scenario {
// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with
// U+FFFD (one replacement each), and returns valid UTF-8.
std::string repair_utf8(std::string_view bytes);
}  // namespace scenario
