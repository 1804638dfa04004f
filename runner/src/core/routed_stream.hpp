#pragma once
// What a scenario did to the routed stdout or stderr: closed it, reopened it
// on a file, or gave it an orientation (narrow or wide). Each scenario holds
// its own pair, so what one scenario does to its streams reaches neither
// another scenario nor the next one: every scenario starts with both open,
// unoriented and routed into its capture.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace scenario {

class RoutedStream {
 public:
  RoutedStream() = default;
  RoutedStream(const RoutedStream&) = delete;
  RoutedStream& operator=(const RoutedStream&) = delete;
  ~RoutedStream() { reset(); }

  // As fwide(): 0 asks, a positive mode asks for wide and a negative one for
  // narrow if the stream has none yet; answers the orientation in force.
  int orient(int mode) noexcept {
    int current = orientation_.load(std::memory_order_relaxed);
    if (current != 0 || mode == 0) return current;
    const int wanted = mode > 0 ? 1 : -1;
    return orientation_.compare_exchange_strong(current, wanted, std::memory_order_relaxed) ? wanted : current;
  }

  // Closed or reopened on a file: writes take the slow path. One load.
  bool diverted() const noexcept { return diverted_.load(std::memory_order_acquire); }

  enum class Diverted { Written, Failed, NotDiverted };
  // For a diverted stream: writes into its file, or fails as a closed
  // stream does (EBADF). The C++ streams write through a stream closed by
  // fclose() as before (`through_closed`): std::cout is one object for
  // every scenario, and a failed state on it would reach them all.
  Diverted write(std::string_view bytes, bool through_closed = false);
  // fclose(): the stream stays a valid object, closed for this scenario.
  int close();
  // freopen(): `path` null keeps the destination (the capture, or the file
  // it was reopened on) and only opens it again with `mode`. False, with
  // errno set, leaves the stream closed, as freopen's failure does.
  bool reopen(const char* path, const char* mode, bool large_file);
  // fflush(): the file it was reopened on, if any.
  int flush();
  // Open, unoriented, routed again; a file it was reopened on is closed.
  void reset();

 private:
  std::atomic<int> orientation_{0};
  std::atomic<bool> diverted_{false};
  std::mutex mutex_;
  bool closed_ = false;
  std::FILE* file_ = nullptr;
};

// Standard output and standard error of one scenario (or of the threads
// outside every scenario).
struct RoutedStreams {
  RoutedStream out;
  RoutedStream err;
  RoutedStream& of(int fd) noexcept { return fd == 2 ? err : out; }
  void reset() {
    out.reset();
    err.reset();
  }
};

}  // namespace scenario
