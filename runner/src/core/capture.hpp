#pragma once
// Per-thread output capture. While a thread has a capture installed, what it
// writes through std::cout, std::cerr and std::clog (and its failure reports)
// lands in that capture's buffer instead of the console.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace scenario {

class CaptureBuffer {
 public:
  void append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
  }
  std::string contents() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Hands the bytes to `read` only if the lock is free at once, for paths
  // that must not wait: a crash report, a run stopped by a signal. Returns
  // whether it did.
  template <class Read>
  bool try_read(Read&& read) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    read(std::string_view(bytes_));
    return true;
  }
  // Moves the bytes out, leaving the buffer empty: for the scenario's end,
  // after which what its threads still write reaches no report.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, std::string());
  }

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

using CaptureHandle = std::shared_ptr<CaptureBuffer>;

CaptureHandle current_capture();
void set_current_capture(CaptureHandle capture);

// Routes the standard streams through the per-thread capture. Output of
// threads without a capture goes straight to file descriptors 1 and 2, in
// order with the report forms' own writes. Idempotent.
void install_capture_router();

}  // namespace scenario
