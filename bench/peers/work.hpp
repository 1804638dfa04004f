#pragma once
// The work of one case of the peers' "work" suites, the shape of a real
// suite's case: a fraction of a millisecond of computing, then a check.
// The same in every framework; the seed makes each case's numbers its own.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

inline std::vector<std::uint32_t> numbers(unsigned seed) {
  std::vector<std::uint32_t> v(4000);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& n : v) n = x = x * 1664525u + 1013904223u;
  return v;
}

// The middle number, found by sorting them all ...
inline std::uint32_t sorted_middle(unsigned seed) {
  std::vector<std::uint32_t> v = numbers(seed);
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ... and by selecting it.
inline std::uint32_t selected_middle(unsigned seed) {
  std::vector<std::uint32_t> v = numbers(seed);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
