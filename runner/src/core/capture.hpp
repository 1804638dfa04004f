#pragma once
// Per-thread output capture. While a thread has a capture installed, what it
// writes through std::cout, std::cerr and std::clog (and its failure reports)
// lands in that capture's buffer instead of the console.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_buffer.hpp"

namespace scenario {

class CaptureBuffer {
 public:
  void append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
  }
  std::string contents() const {
    std::lock_guard lock(mutex_);
    return std::string(bytes_.view());
  }
  // Moves the bytes out, leaving the buffer empty: for the scenario's end,
  // after which what its threads still write reaches no report.
  ByteBuffer take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, ByteBuffer());
  }

 private:
  mutable std::mutex mutex_;
  ByteBuffer bytes_;
};

using CaptureHandle = std::shared_ptr<CaptureBuffer>;

CaptureHandle current_capture();
void set_current_capture(CaptureHandle capture);

// Routes the standard streams through the per-thread capture. Output of
// threads without a capture goes straight to file descriptors 1 and 2, in
// order with the report forms' own writes. Idempotent.
void install_capture_router();

}  // namespace scenario
