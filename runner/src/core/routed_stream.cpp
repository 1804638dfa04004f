#include "core/routed_stream.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/fd_write.hpp"

namespace scenario {

RoutedStream::Diverted RoutedStream::write(std::string_view bytes, bool through_closed) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    if (through_closed) return Diverted::NotDiverted;
    errno = EBADF;
    return Diverted::Failed;
  }
  if (!file_) return Diverted::NotDiverted;
  if (bytes.empty()) return Diverted::Written;
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() ? Diverted::Written : Diverted::Failed;
}

int RoutedStream::close() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    errno = EBADF;
    return EOF;
  }
  int result = 0;
  if (file_) result = std::fclose(std::exchange(file_, nullptr));
  closed_ = true;
  diverted_.store(true, std::memory_order_release);
  return result;
}

bool RoutedStream::reopen(const char* path, const char* mode, bool large_file) {
  std::lock_guard lock(mutex_);
  orientation_.store(0, std::memory_order_relaxed);
  if (path == nullptr) {
    // The same destination opened again with another mode: a stream that
    // was closed has none left, as freopen(NULL) on a closed stream.
    if (closed_) {
      errno = EBADF;
      return false;
    }
    if (file_ && !(file_ = std::freopen(nullptr, mode, file_))) {
      closed_ = true;
      diverted_.store(true, std::memory_order_release);
      return false;
    }
    return true;
  }
  // The old destination goes first, as freopen closes the stream before it
  // opens the file (an error in closing is ignored there too).
  if (file_) (void)std::fclose(std::exchange(file_, nullptr));
  std::FILE* (*open)(const char*, const char*) = &std::fopen;
#ifdef __GLIBC__
  if (large_file) open = &::fopen64;
#else
  (void)large_file;
#endif
  file_ = open(path, mode);
  closed_ = file_ == nullptr;
  diverted_.store(true, std::memory_order_release);
  return file_ != nullptr;
}

int RoutedStream::flush() {
  if (!diverted()) return 0;
  std::lock_guard lock(mutex_);
  if (closed_) {
    errno = EBADF;
    return EOF;
  }
  return file_ ? std::fflush(file_) : 0;
}

void RoutedStream::reset() {
  std::lock_guard lock(mutex_);
  if (holding_.load(std::memory_order_relaxed)) {
    (void)write_held(held_);
    holding_.store(false, std::memory_order_relaxed);
  }
  if (file_) (void)std::fclose(std::exchange(file_, nullptr));
  closed_ = false;
  orientation_.store(0, std::memory_order_relaxed);
  diverted_.store(false, std::memory_order_release);
}

}  // namespace scenario

namespace scenario {

void RoutedStream::hold_console_output(bool line_buffered) {
  std::lock_guard lock(mutex_);
  line_buffered_ = line_buffered;
  held_ = 0;
  holding_.store(true, std::memory_order_relaxed);
}

// The first `count` held bytes, written and dropped; the rest moves up.
bool RoutedStream::write_held(std::size_t count) {
  if (count == 0) return true;
  const bool ok = !write_to_stdout(std::string_view(held_bytes_, count));
  std::memmove(held_bytes_, held_bytes_ + count, held_ - count);
  held_ -= count;
  return ok;
}

bool RoutedStream::hold(std::string_view bytes, bool& written) {
  if (!holding_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  if (!holding_.load(std::memory_order_relaxed)) return false;
  if (!held_bytes_) held_bytes_ = new char[kHeldCapacity];
  written = true;
  if (bytes.size() > kHeldCapacity - held_) {
    // Full: out up to the last line end, or all of it if it has none.
    const std::string_view held(held_bytes_, held_);
    const std::size_t line_end = held.rfind('\n');
    written = write_held(line_end == std::string_view::npos ? held_ : line_end + 1);
    if (bytes.size() > kHeldCapacity - held_) {
      // Larger than the buffer: what is left of it, then the bytes, at once.
      std::lock_guard out(stdout_lock());
      written = !write_to_fd(1, std::string_view(held_bytes_, held_)) && !write_to_fd(1, bytes) && written;
      held_ = 0;
      return true;
    }
  }
  std::memcpy(held_bytes_ + held_, bytes.data(), bytes.size());
  held_ += bytes.size();
  if (line_buffered_ && bytes.find('\n') != std::string_view::npos)
    written = write_held(std::string_view(held_bytes_, held_).rfind('\n') + 1) && written;
  return true;
}

void RoutedStream::write_held_now() noexcept {
  if (!holding_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || held_ == 0) return;
  (void)write_to_fd(1, std::string_view(held_bytes_, held_));
  held_ = 0;
}

}  // namespace scenario
