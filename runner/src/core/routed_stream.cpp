#include "core/routed_stream.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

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
  if (file_) (void)std::fclose(std::exchange(file_, nullptr));
  closed_ = false;
  orientation_.store(0, std::memory_order_relaxed);
  diverted_.store(false, std::memory_order_release);
}

}  // namespace scenario
