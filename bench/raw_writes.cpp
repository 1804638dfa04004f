// 256 MiB written to standard output in 64 KiB writes: the floor for what a
// scenario's captured output can cost on its way into the same pipe.

#include <unistd.h>

#include <cstddef>
#include <vector>

int main() {
  const std::vector<char> piece(64 * 1024, 'r');
  for (std::size_t written = 0; written < (std::size_t{256} << 20); written += piece.size()) {
    for (std::size_t at = 0; at < piece.size();) {
      const ssize_t n = ::write(1, piece.data() + at, piece.size() - at);
      if (n <= 0) return 1;
      at += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
