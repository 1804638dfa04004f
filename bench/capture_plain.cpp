// The capture-path work without the runner: the same printf calls into
// standard output (a pipe that bench/run drains), the same thread starts.
//
//   bench_capture_plain printf|threads|throws

#include <cstdio>
#include <string_view>

#include "capture_work.hpp"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "printf") {
    bench::print_lines();
  } else if (what == "threads") {
    bench::start_threads();
  } else if (what == "throws") {
    bench::throw_and_catch();
  } else {
    std::fprintf(stderr, "usage: %s printf|threads|throws\n", argv[0]);
    return 2;
  }
  return 0;
}
