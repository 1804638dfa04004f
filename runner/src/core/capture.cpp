#include "core/capture.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "core/fd_write.hpp"
#include "core/scenario_context.hpp"

namespace scenario {
namespace {

thread_local detail::CaptureSlot* t_capture_slot = nullptr;
thread_local bool t_owns_stdout = false;

detail::CaptureSlot& capture_slot() {
  if (t_capture_slot) return *t_capture_slot;
  thread_local detail::CaptureSlot fallback;
  t_capture_slot = &fallback;
  return fallback;
}

bool write_uncaptured(int fd, std::string_view bytes) {
  if (fd != 1) return !write_to_fd(fd, bytes);
  if (t_owns_stdout) return !write_to_fd(1, bytes);
  return !write_to_stdout(bytes);
}

bool route(int fd, std::string_view bytes) {
  if (const detail::CaptureSlot* slot = t_capture_slot; slot && slot->capture) {
    slot->capture->append(bytes);
    return true;
  }
  return write_uncaptured(fd, bytes);
}

class CaptureRouter final : public std::streambuf {
 public:
  explicit CaptureRouter(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return route(fd_, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }

 private:
  int fd_;
};

// For std::wcout and friends: each wide character becomes the multibyte
// sequence of the current locale, as the C library's wide output would
// make it; one that has none ends the write, as it would there.
class WideCaptureRouter final : public std::wstreambuf {
 public:
  explicit WideCaptureRouter(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const wchar_t c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
    // A conversion state of its own per call: the streams are shared by
    // every thread, and the encodings in use keep no state between characters.
    std::mbstate_t state{};
    std::string bytes;
    std::streamsize converted = 0;
    char sequence[MB_LEN_MAX];
    for (; converted < n; ++converted) {
      const std::size_t length = std::wcrtomb(sequence, s[converted], &state);
      if (length == static_cast<std::size_t>(-1)) break;
      bytes.append(sequence, length);
    }
    if (!bytes.empty() && !route(fd_, bytes)) return 0;
    return converted;
  }

 private:
  int fd_;
};

// The C streams' write function; the cookie is the descriptor number.
ssize_t write_routed(void* cookie, const char* bytes, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  if (route(fd, std::string_view(bytes, size))) return static_cast<ssize_t>(size);
  errno = EIO;
  return -1;
}

FILE* open_routed_stream(int fd) {
  cookie_io_functions_t io{};
  io.write = &write_routed;
  FILE* stream = ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", io);
  if (!stream) return nullptr;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  // fileno() keeps answering with the descriptor the stream stands for, so
  // that code asking isatty(fileno(stdout)) sees what it saw before; the
  // C library reads and writes a cookie stream through its functions only.
  stream->_fileno = fd;
  return stream;
}

struct CStreams {
  FILE* routed_out = nullptr;
  FILE* routed_err = nullptr;
  FILE* original_out = nullptr;
  FILE* original_err = nullptr;
};

// Opened once and never closed: a thread may hold one of them while the
// process ends.
CStreams& c_streams() {
  static CStreams streams{open_routed_stream(1), open_routed_stream(2), nullptr, nullptr};
  return streams;
}

}  // namespace

CaptureHandle current_capture() { return t_capture_slot ? t_capture_slot->capture : nullptr; }
void set_current_capture(CaptureHandle capture) {
  if (!capture && !t_capture_slot) return;
  capture_slot().capture = std::move(capture);
}

CaptureSlotScope::CaptureSlotScope() noexcept : previous_(t_capture_slot) { t_capture_slot = &slot_; }
CaptureSlotScope::~CaptureSlotScope() { t_capture_slot = previous_; }

void own_stdout_until_exit() { t_owns_stdout = true; }

void install_capture_router() {
  static const bool installed = [] {
    // Never destroyed: threads a scenario left running may still print
    // while the process ends.
    auto* out = new CaptureRouter(1);
    auto* err = new CaptureRouter(2);
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    auto* wide_out = new WideCaptureRouter(1);
    auto* wide_err = new WideCaptureRouter(2);
    std::wcout.flush();
    std::wcerr.flush();
    std::wcout.rdbuf(wide_out);
    std::wcerr.rdbuf(wide_err);
    std::wclog.rdbuf(wide_err);
    return true;
  }();
  (void)installed;
}

void install_c_stream_router() {
  CStreams& s = c_streams();
  if (!s.routed_out || !s.routed_err || s.original_out) return;
  std::fflush(stdout);
  std::fflush(stderr);
  s.original_out = stdout;
  s.original_err = stderr;
  stdout = s.routed_out;
  stderr = s.routed_err;
}

void give_back_c_streams_in_child() noexcept {
  CStreams& s = c_streams();
  // Bytes of a parent's thread caught in the middle of its write would
  // reach the real descriptors when the child flushes every stream at exit.
  if (s.routed_out) __fpurge(s.routed_out);
  if (s.routed_err) __fpurge(s.routed_err);
  if (!s.original_out) return;
  stdout = s.original_out;
  stderr = s.original_err;
}

void restore_c_streams() {
  CStreams& s = c_streams();
  if (!s.original_out || threads_in_scenarios() != 0) return;
  stdout = s.original_out;
  stderr = s.original_err;
  s.original_out = nullptr;
  s.original_err = nullptr;
}

}  // namespace scenario
