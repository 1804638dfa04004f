// Scenarios that write 256 MiB or 1 GiB through std::cout (and 256 MiB
// through printf), line by line: the capture, the report forms and their
// one-write pieces at volume.
//
//   bench_scenario_output --exact writes_256_mib|writes_256_mib_printf|writes_1_gib [--show-output]

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>

#include "scenario/declare.hpp"

namespace {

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

void write_lines(std::size_t total_bytes) {
  const std::string line = sample_line();
  for (std::size_t written = 0; written < total_bytes; written += line.size()) std::cout << line;
}

}  // namespace

SCENARIO(writes_256_mib) { write_lines(std::size_t{256} << 20); }

SCENARIO(writes_256_mib_printf) {
  const std::string line = sample_line();
  for (std::size_t written = 0; written < (std::size_t{256} << 20); written += line.size())
    std::printf("%s", line.c_str());
}

SCENARIO(writes_1_gib) { write_lines(std::size_t{1} << 30); }
