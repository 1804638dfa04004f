#pragma once
// Text produced in pieces of bounded size, so that escaping a large output
// never builds the whole escaped text.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "text/function_ref.hpp"

namespace scenario {

// The size of the pieces the report forms write large outputs in.
inline constexpr std::size_t kTextChunkSize = 64 * 1024;

class ChunkedText {
 public:
  // Receives each piece in order; returning false stops: later text is
  // dropped and ok() turns false.
  using Sink = FunctionRef<bool(std::string_view)>;

  explicit ChunkedText(Sink sink, std::size_t chunk_size = kTextChunkSize);
  // Pieces of at most `size` bytes gathered in `memory`, which the caller
  // keeps: nothing is allocated (for a signal handler).
  ChunkedText(Sink sink, char* memory, std::size_t size);

  // Long stretches go to the sink straight from `text`, without a copy.
  void append(std::string_view text) {
    // The escapers append a few bytes at a time: those only fill the buffer.
    if (text.size() < chunk_size_ - used_ && buffer_) {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
      return;
    }
    append_slowly(text);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // For an escaper that writes straight into the piece being gathered: the
  // bytes still free in it, or none when fewer than `wanted` are (append()
  // then fills the piece to its end, so pieces keep their size) or the sink
  // has stopped. What is written there counts once `commit` says how much.
  std::string_view room(std::size_t wanted);
  void commit(std::size_t written) {
    used_ += written;
    if (used_ == chunk_size_) flush_full();
  }
  // Hands over what is still buffered; returns ok().
  bool finish();
  bool ok() const { return ok_; }

 private:
  void append_slowly(std::string_view text);
  void send(std::string_view piece);
  void flush_full();

  Sink sink_;
  std::size_t chunk_size_;
  std::unique_ptr<char[]> owned_;
  char* buffer_ = nullptr;  // chunk_size_ bytes once text needs copying
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace scenario
