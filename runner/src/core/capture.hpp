#pragma once
// Per-thread output capture. While a thread has a capture installed, what it
// writes through std::cout, std::cerr, std::clog (and their wide forms), C
// stdio's stdout and stderr, and its failure reports, lands in that
// capture's buffer instead of the console.

#include <atomic>
#include <cstdio>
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
    // Once closed, a writer pays one load: a thread left behind that keeps
    // printing neither waits for the lock nor grows the buffer.
    if (closed_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (!closed_.load(std::memory_order_relaxed)) bytes_.append(bytes);
  }
  std::string contents() const {
    std::lock_guard lock(mutex_);
    return std::string(bytes_.view());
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
  // Moves the bytes out, leaving the buffer empty.
  ByteBuffer take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, ByteBuffer());
  }
  // Moves the bytes out for good: whatever is appended afterwards is
  // dropped. For the scenario's end, after which what its threads still
  // write reaches no report; the bytes may be kept until the run's end, so
  // they settle where keeping them costs least (ByteBuffer::settle).
  ByteBuffer close_and_take() {
    ByteBuffer bytes;
    {
      std::lock_guard lock(mutex_);
      closed_.store(true, std::memory_order_release);
      bytes = std::exchange(bytes_, ByteBuffer());
    }
    bytes.settle();
    bytes.note_utf8_validity();
    return bytes;
  }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Empty and open again, for the next scenario of a buffer no thread of
  // the last one holds any more.
  void reopen() {
    std::lock_guard lock(mutex_);
    bytes_ = ByteBuffer();
    closed_.store(false, std::memory_order_release);
  }

 private:
  mutable std::mutex mutex_;
  ByteBuffer bytes_;
  std::atomic<bool> closed_{false};
};

using CaptureHandle = std::shared_ptr<CaptureBuffer>;

CaptureHandle current_capture();
void set_current_capture(CaptureHandle capture);

namespace detail {
struct CaptureSlot {
  CaptureHandle capture;
};
}  // namespace detail

// While it lives, the calling thread's capture is kept in it instead of in
// a thread_local with a destructor, which would cost the thread a
// registration at its exit. For a thread whose whole work runs inside it.
class CaptureSlotScope {
 public:
  CaptureSlotScope() noexcept;
  ~CaptureSlotScope();
  CaptureSlotScope(const CaptureSlotScope&) = delete;
  CaptureSlotScope& operator=(const CaptureSlotScope&) = delete;

 private:
  detail::CaptureSlot slot_;
  detail::CaptureSlot* previous_;
};

// Routes the C++ standard streams (narrow and wide) through the per-thread
// capture. Output of threads without a capture goes straight to file
// descriptors 1 and 2, in order with the report forms' own writes.
// Idempotent.
void install_capture_router();

// Routes C stdio's stdout and stderr the same way, unbuffered, so that a
// printf and a std::cout write keep their order. The streams in place
// before are flushed and kept.
void install_c_stream_router();

class RoutedStream;

// The descriptor (1 or 2) that a routing C stream stands for; 0 for any
// other stream, and for every stream before the first run.
int routed_descriptor(std::FILE* stream) noexcept;

// The state of the calling thread's stream for descriptor 1 or 2: its
// scenario's, or the one shared by threads outside every scenario.
RoutedStream& routed_stream_of_this_thread(int fd) noexcept;

// Writes `bytes` where the calling thread's C stream for descriptor `fd`
// sends them: a file it was reopened on, its capture, or the descriptor.
// False, with errno set, when the stream is closed or the write fails.
bool route_c_stream_output(int fd, std::string_view bytes);

// Whether standard output held for a scenario without capture goes out at
// each line end (a terminal) or once its buffer is full.
bool console_output_is_line_buffered() noexcept;

// For a crash without capture: what the calling thread's scenario has
// written to standard output and is still held goes out now.
void write_held_console_output() noexcept;

// During a run: `stdout` and `stderr` name the routing streams again, after
// a scenario assigned another stream to them. For a scenario's end with no
// other scenario running.
void point_c_streams_at_the_routing();

// Puts back the C streams that install_c_stream_router replaced, unless a
// thread started by a scenario may still be running: what such a thread
// prints must still go through the router, which drops it.
void restore_c_streams();

// In a forked child: the program's own C streams again, at once and for
// good, and the C++ standard objects write to descriptors 1 and 2
// themselves, not to the report's copies. The routing streams may have
// been copied in the middle of another thread's write.
void give_back_c_streams_in_child() noexcept;

// For a thread about to end the process while it holds stdout_lock() for
// good: its own later output still reaches standard output, without waiting
// for the lock it holds.
void own_stdout_until_exit();

}  // namespace scenario
