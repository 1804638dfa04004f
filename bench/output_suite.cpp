// Scenarios that write 256 MiB or 1 GiB through std::cout (and 256 MiB
// through printf), line by line: the capture, the report forms and their
// one-write pieces at volume. And 256 MiB of the same lines written to
// descriptor 1 itself, 64 KiB at a time, as a child program would: straight
// through in the console forms, into the capture through the runner's pipe
// in bench_scenario_output_piped (bench/console_pipe_main.cpp).
//
//   bench_scenario_output --exact writes_256_mib|writes_256_mib_printf|writes_1_gib|writes_256_mib_to_descriptor_1
//                         [--show-output]

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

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

SCENARIO(writes_256_mib_to_descriptor_1) {
  std::string block;
  while (block.size() + kLineBytes <= 64 * 1024) block += sample_line();
  for (std::size_t written = 0; written < (std::size_t{256} << 20); written += block.size()) {
    for (std::string_view rest = block; !rest.empty();) {
      const ssize_t n = ::write(1, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}
