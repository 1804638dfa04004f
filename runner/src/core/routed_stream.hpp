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
  ~RoutedStream() {
    reset();
    delete[] held_bytes_;
  }

  // As fwide(): 0 asks, a positive mode asks for wide and a negative one for
  // narrow if the stream has none yet; answers the orientation in force.
  int orient(int mode) noexcept {
    int current = orientation_.load(std::memory_order_relaxed);
    if (current != 0 || mode == 0) return current;
    const int wanted = mode > 0 ? 1 : -1;
    return orientation_.compare_exchange_strong(current, wanted, std::memory_order_relaxed) ? wanted : current;
  }

  // Narrow for good, whatever it was, as glibc's fcloseall leaves a stream.
  void fix_narrow() noexcept { orientation_.store(-1, std::memory_order_relaxed); }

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
  // Open, unoriented, routed again; a file it was reopened on is closed,
  // and what was held for the console is written and no longer held.
  void reset();

  // Without capture, standard output waits here as it waits in a plain
  // program's stdio buffer: until the buffer is full (it is then written up
  // to its last line end, so that lines stay whole among other scenarios'
  // output), a line end when standard output is a terminal, or the
  // scenario's end. One write per buffer instead of one per insertion.
  void hold_console_output(bool line_buffered);
  // False when nothing is held (capture on, or outside a scenario): the
  // bytes go their own way. A write error shows in the result.
  bool hold(std::string_view bytes, bool& written);
  // For a crash on a thread of the scenario: what is held, straight to
  // descriptor 1, unless another thread holds the stream right now.
  void write_held_now() noexcept;

 private:
  std::atomic<int> orientation_{0};
  std::atomic<bool> diverted_{false};
  std::mutex mutex_;
  bool closed_ = false;
  std::FILE* file_ = nullptr;

  // Four times the C library's buffer for a pipe or a file: a quarter of the
  // writes, under the standard-output lock that all workers share. A crash
  // or an exit writes it out; only a kill nothing can catch loses it.
  static constexpr std::size_t kHeldCapacity = 16384;
  std::atomic<bool> holding_{false};
  bool line_buffered_ = false;
  std::size_t held_ = 0;
  char* held_bytes_ = nullptr;  // kHeldCapacity bytes, made on first use

  bool write_held(std::size_t count);
};

// The C++ standard stream objects, by their place in RoutedStreams.
enum class StandardStream : int { Cout, Cerr, Clog, Wcout, Wcerr, Wclog };
inline constexpr int kStandardStreams = 6;

// What a scenario did to one of the C++ standard stream objects, which every
// scenario shares: the buffer it gave it (rdbuf) and the state it left it in
// (setstate, clear). The object itself keeps the routing and a good state;
// the scenario's own writes go where its override says.
class StreamObjectOverride {
 public:
  struct Seen {
    bool replaced = false;  // rdbuf() was given a buffer of the scenario's own
    void* buffer = nullptr;  // that buffer (a narrow or wide streambuf); null: writes go nowhere
    unsigned state = 0;      // the state bits the scenario set
  };
  bool changed() const noexcept { return changed_.load(std::memory_order_acquire); }
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Returns the buffer replaced (null when it was the routing's own).
  Seen replace_buffer(void* buffer) {
    std::lock_guard lock(mutex_);
    const Seen before = seen_;
    seen_.replaced = true;
    seen_.buffer = buffer;
    // As rdbuf(sb) clears the state, to badbit for a null buffer.
    seen_.state = buffer ? 0u : static_cast<unsigned>(kBadBit);
    changed_.store(true, std::memory_order_release);
    return before;
  }
  // The routing's own buffer back.
  void restore_buffer() {
    std::lock_guard lock(mutex_);
    seen_.replaced = false;
    seen_.buffer = nullptr;
    seen_.state = 0;
    changed_.store(false, std::memory_order_release);
  }
  // As clear(state): a null buffer of the scenario's keeps badbit.
  unsigned set_state(unsigned state) {
    std::lock_guard lock(mutex_);
    if (seen_.replaced && !seen_.buffer) state |= kBadBit;
    seen_.state = state;
    changed_.store(seen_.replaced || state != 0, std::memory_order_release);
    return state;
  }
  void reset() {
    if (changed()) restore_buffer();
  }
  static constexpr unsigned kBadBit = 1;  // std::ios_base::badbit in libstdc++

 private:
  std::atomic<bool> changed_{false};
  std::mutex mutex_;
  Seen seen_;
};

// Standard output and standard error of one scenario (or of the threads
// outside every scenario), as C stdio and the C++ stream objects see them.
struct RoutedStreams {
  RoutedStream out;
  RoutedStream err;
  StreamObjectOverride objects[kStandardStreams];
  // What sync_with_stdio() last set; the routing stays synchronised.
  std::atomic<bool> synced_with_stdio{true};

  RoutedStream& of(int fd) noexcept { return fd == 2 ? err : out; }
  StreamObjectOverride& of(StandardStream s) noexcept { return objects[static_cast<int>(s)]; }
  void reset() {
    out.reset();
    err.reset();
    for (StreamObjectOverride& o : objects) o.reset();
    synced_with_stdio.store(true, std::memory_order_relaxed);
  }
};

}  // namespace scenario
