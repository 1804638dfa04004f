/*
 * Gathers text in one chunk-sized buffer and hands it to the sink when it fills or at finish().
 * Text that covers a whole chunk while the buffer is empty skips the copy. Once the sink returns
 * false, ok_ stays false and what finish() would have sent is dropped.
 */
#include "text/chunked_text.hpp"

#include <algorithm>

namespace scenario {

ChunkedText::ChunkedText(Sink sink, std::size_t chunk_size)
    : sink_(sink), chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

ChunkedText::ChunkedText(Sink sink, char* memory, std::size_t size)
    : sink_(sink), chunk_size_(std::max<std::size_t>(size, 1)), buffer_(memory) {}

void ChunkedText::append_slowly(std::string_view text) {
  while (!text.empty() && ok_) {
    // With chunks of 8 and an empty buffer, 20 bytes go out as 8 and 8 uncopied, and the last 4
    // wait in the buffer.
    if (used_ == 0 && text.size() >= chunk_size_) {
      send(text.substr(0, chunk_size_));
      text.remove_prefix(chunk_size_);
      continue;
    }
    if (!buffer_) {
      owned_ = std::make_unique_for_overwrite<char[]>(chunk_size_);
      buffer_ = owned_.get();
    }
    const std::size_t n = std::min(text.size(), chunk_size_ - used_);
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == chunk_size_) {
      send({buffer_, used_});
      used_ = 0;
    }
  }
}

std::string_view ChunkedText::room(std::size_t wanted) {
  // A request above chunk_size_ could not be met even by an empty piece.
  if (!ok_ || wanted > chunk_size_) return {};
  if (!buffer_) {
    owned_ = std::make_unique_for_overwrite<char[]>(chunk_size_);
    buffer_ = owned_.get();
  }
  if (chunk_size_ - used_ < wanted) return {};
  return {buffer_ + used_, chunk_size_ - used_};
}

void ChunkedText::flush_full() {
  send({buffer_, used_});
  used_ = 0;
}

bool ChunkedText::finish() {
  if (used_ != 0 && ok_) send({buffer_, used_});
  used_ = 0;
  return ok_;
}

void ChunkedText::send(std::string_view piece) {
  if (!sink_(piece)) ok_ = false;
}

}  // namespace scenario
