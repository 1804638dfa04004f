#pragma once
#include <string>
#include <string_view>

namespace scenario {
// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the longest well-formed start of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes);
// Length of the maximal invalid subsequence that `bytes` starts with; 0 when
// it starts with a well-formed character or is empty.
std::size_t invalid_utf8_sequence(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with
// U+FFFD (one replacement each), and returns valid UTF-8.
std::string repair_utf8(std::string_view bytes);

// Walks `bytes` as repair_utf8 decodes them, without building the repaired
// text: `valid` gets each well-formed stretch, `replaced` is called once for
// each invalid sequence that becomes U+FFFD.
template <class Valid, class Replaced>
void walk_repaired_utf8(std::string_view bytes, Valid&& valid, Replaced&& replaced) {
  while (!bytes.empty()) {
    const std::size_t good = valid_utf8_prefix(bytes);
    if (good != 0) valid(bytes.substr(0, good));
    bytes.remove_prefix(good);
    if (bytes.empty()) break;
    replaced();
    bytes.remove_prefix(invalid_utf8_sequence(bytes));
  }
}

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
}  // namespace scenario
