// A plain program that holds 256 MiB of 128-byte lines in fresh memory, as
// a capture must until its scenario's result is known, then writes them
// into standard output at once: what holding the output costs any program,
// beside bench_raw_writes, which writes one reused 64 KiB buffer.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

int main() {
  constexpr std::size_t kTotal = std::size_t{256} << 20;
  constexpr std::size_t kLine = 128;
  char* held = static_cast<char*>(std::malloc(kTotal));
  if (held == nullptr) return 1;
  (void)::madvise(held, kTotal, MADV_HUGEPAGE);  // as the runner asks for its large captures
  char line[kLine];
  std::memset(line, 'h', kLine - 1);
  line[kLine - 1] = '\n';
  for (std::size_t at = 0; at < kTotal; at += kLine) std::memcpy(held + at, line, kLine);
  for (std::size_t at = 0; at < kTotal;) {
    const ssize_t n = ::write(1, held + at, kTotal - at);
    if (n <= 0) return 1;
    at += static_cast<std::size_t>(n);
  }
  std::free(held);
  return 0;
}
