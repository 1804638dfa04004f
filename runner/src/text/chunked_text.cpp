#include "text/chunked_text.hpp"

#include <algorithm>

namespace scenario {

ChunkedText::ChunkedText(Sink sink, std::size_t chunk_size) : sink_(sink), chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

void ChunkedText::append(std::string_view text) {
  while (!text.empty() && ok_) {
    if (buffer_.empty() && text.size() >= chunk_size_) {
      send(text.substr(0, chunk_size_));
      text.remove_prefix(chunk_size_);
      continue;
    }
    if (buffer_.capacity() < chunk_size_) buffer_.reserve(chunk_size_);
    const std::size_t n = std::min(text.size(), chunk_size_ - buffer_.size());
    buffer_.append(text.data(), n);
    text.remove_prefix(n);
    if (buffer_.size() == chunk_size_) {
      send(buffer_);
      buffer_.clear();
    }
  }
}

bool ChunkedText::finish() {
  if (!buffer_.empty() && ok_) send(buffer_);
  buffer_.clear();
  return ok_;
}

void ChunkedText::send(std::string_view piece) {
  if (!sink_(piece)) ok_ = false;
}

}  // namespace scenario
