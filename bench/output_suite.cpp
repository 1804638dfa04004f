// One scenario that writes 256 MiB through std::cout, line by line: the
// capture, the report forms and their one-write pieces at volume.

#include <cstddef>
#include <iostream>
#include <string>

#include "scenario/declare.hpp"

namespace {

constexpr std::size_t kTotalBytes = std::size_t{256} << 20;
constexpr std::size_t kLineBytes = 128;

// 127 printable bytes and a line feed, with a tab and a double quote to escape.
std::string sample_line() {
  std::string line;
  for (std::size_t i = 0; line.size() < kLineBytes - 1; ++i) line += static_cast<char>('a' + i % 26);
  line[40] = '\t';
  line[80] = '"';
  line += '\n';
  return line;
}

}  // namespace

SCENARIO(writes_256_mib) {
  const std::string line = sample_line();
  for (std::size_t written = 0; written < kTotalBytes; written += line.size()) std::cout << line;
}
