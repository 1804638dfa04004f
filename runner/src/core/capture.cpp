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
#include "core/routed_stream.hpp"
#include "core/stdio_interposers.hpp"
#include "core/stream_objects.hpp"
#include "core/scenario_context.hpp"

namespace scenario {
namespace {

thread_local detail::CaptureSlot* t_capture_slot = nullptr;
thread_local bool t_owns_stdout = false;
// Set in a forked child, which is no run: its standard output is its own
// descriptor 1, never the report's copy of the parent's.
std::atomic<bool> g_forked_child{false};

bool writes_descriptor_1_itself() noexcept {
  return t_owns_stdout || g_forked_child.load(std::memory_order_relaxed);
}

detail::CaptureSlot& capture_slot() {
  if (t_capture_slot) return *t_capture_slot;
  thread_local detail::CaptureSlot fallback;
  t_capture_slot = &fallback;
  return fallback;
}

bool write_uncaptured(int fd, std::string_view bytes) {
  if (fd != 1) return !write_to_fd(fd, bytes);
  if (writes_descriptor_1_itself()) return !write_to_fd(1, bytes);
  return !write_to_stdout(bytes);
}

RoutedStreams g_outside_scenarios;

bool g_console_line_buffered = false;

bool route(int fd, std::string_view bytes, bool c_stream = false) {
  ScenarioContext* const context = current_scenario_context_pointer();
  RoutedStream& stream = context ? context->streams().of(fd) : g_outside_scenarios.of(fd);
  if (stream.diverted()) [[unlikely]] {
    switch (stream.write(bytes, !c_stream)) {
      case RoutedStream::Diverted::Written:
        return true;
      case RoutedStream::Diverted::Failed:
        return false;
      case RoutedStream::Diverted::NotDiverted:
        break;
    }
  }
  if (const detail::CaptureSlot* slot = t_capture_slot; slot && slot->capture) {
    slot->capture->append(bytes);
    return true;
  }
  if (bool written = false; fd == 1 && !writes_descriptor_1_itself() && stream.hold(bytes, written)) return written;
  return write_uncaptured(fd, bytes);
}

// A scenario's own write on a standard stream object whose buffer or
// state it changed: into its buffer, or nowhere for a failed stream (whose
// writes, as far as the shared object tells, succeed: a failed state there
// would reach every scenario). False: the routing's own way.
template <class Char>
bool write_overridden(StandardStream which, const Char* s, std::streamsize n, std::streamsize& written) {
  ScenarioContext* context = current_scenario_context_pointer();
  if (!context) return false;
  StreamObjectOverride& object = context->streams().of(which);
  if (!object.changed()) return false;
  const StreamObjectOverride::Seen seen = object.seen();
  if (seen.state != 0) {
    written = n;
    return true;
  }
  if (!seen.replaced) return false;
  written = seen.buffer ? static_cast<std::basic_streambuf<Char>*>(seen.buffer)->sputn(s, n) : n;
  return true;
}

template <class Char>
int sync_overridden(StandardStream which) {
  ScenarioContext* context = current_scenario_context_pointer();
  if (!context || !context->streams().of(which).changed()) return 0;
  const StreamObjectOverride::Seen seen = context->streams().of(which).seen();
  if (seen.state != 0 || !seen.replaced || !seen.buffer) return 0;
  return static_cast<std::basic_streambuf<Char>*>(seen.buffer)->pubsync();
}

class CaptureRouter final : public std::streambuf {
 public:
  CaptureRouter(int fd, StandardStream which) : fd_(fd), which_(which) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (std::streamsize written = 0; write_overridden(which_, s, n, written)) [[unlikely]]
      return written;
    return route(fd_, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  int sync() override { return sync_overridden<char>(which_); }

 private:
  int fd_;
  StandardStream which_;
};

// For std::wcout and friends: each wide character becomes the multibyte
// sequence of the current locale, as the C library's wide output would
// make it; one that has none ends the write, as it would there.
class WideCaptureRouter final : public std::wstreambuf {
 public:
  WideCaptureRouter(int fd, StandardStream which) : fd_(fd), which_(which) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const wchar_t c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
    if (std::streamsize written = 0; write_overridden(which_, s, n, written)) [[unlikely]]
      return written;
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
  int sync() override { return sync_overridden<wchar_t>(which_); }

 private:
  int fd_;
  StandardStream which_;
};

// The C streams' write function; the cookie is the descriptor number.
ssize_t write_routed(void* cookie, const char* bytes, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  if (route(fd, std::string_view(bytes, size), true)) return static_cast<ssize_t>(size);
  if (errno == 0) errno = EIO;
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

std::atomic<std::FILE*> g_routed_out{nullptr};
std::atomic<std::FILE*> g_routed_err{nullptr};

// Opened once and never closed (fclose() on them only closes them for the
// calling scenario): a thread may hold one of them while the process ends.
CStreams& c_streams() {
  static CStreams streams = [] {
    CStreams made{open_routed_stream(1), open_routed_stream(2), nullptr, nullptr};
    g_routed_out.store(made.routed_out, std::memory_order_release);
    g_routed_err.store(made.routed_err, std::memory_order_release);
    return made;
  }();
  return streams;
}

}  // namespace

int routed_descriptor(std::FILE* stream) noexcept {
  if (stream == nullptr) return 0;
  if (stream == g_routed_out.load(std::memory_order_relaxed)) return 1;
  if (stream == g_routed_err.load(std::memory_order_relaxed)) return 2;
  return 0;
}

RoutedStream& routed_stream_of_this_thread(int fd) noexcept {
  if (ScenarioContext* context = current_scenario_context_pointer()) return context->streams().of(fd);
  return g_outside_scenarios.of(fd);
}

bool console_output_is_line_buffered() noexcept { return g_console_line_buffered; }

void write_held_console_output() noexcept {
  if (ScenarioContext* context = current_scenario_context_pointer()) context->streams().out.write_held_now();
}

bool route_c_stream_output(int fd, std::string_view bytes) {
  const int saved = errno;
  errno = 0;
  if (route(fd, bytes, true)) {
    errno = saved;
    return true;
  }
  if (errno == 0) errno = EIO;
  return false;
}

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
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(new CaptureRouter(1, StandardStream::Cout));
    std::cerr.rdbuf(new CaptureRouter(2, StandardStream::Cerr));
    std::clog.rdbuf(new CaptureRouter(2, StandardStream::Clog));
    std::wcout.flush();
    std::wcerr.flush();
    std::wcout.rdbuf(new WideCaptureRouter(1, StandardStream::Wcout));
    std::wcerr.rdbuf(new WideCaptureRouter(2, StandardStream::Wcerr));
    std::wclog.rdbuf(new WideCaptureRouter(2, StandardStream::Wclog));
    keep_standard_stream_formats();
    return true;
  }();
  (void)installed;
}

void install_c_stream_router() {
  CStreams& s = c_streams();
  if (!s.routed_out || !s.routed_err || s.original_out) return;
  std::fflush(stdout);
  std::fflush(stderr);
  g_outside_scenarios.reset();
  g_console_line_buffered = ::isatty(1) == 1;
  link_stdio_interposers();
  s.original_out = stdout;
  s.original_err = stderr;
  stdout = s.routed_out;
  stderr = s.routed_err;
}

void give_back_c_streams_in_child() noexcept {
  g_forked_child.store(true, std::memory_order_relaxed);
  CStreams& s = c_streams();
  // Bytes of a parent's thread caught in the middle of its write would
  // reach the real descriptors when the child flushes every stream at exit.
  if (s.routed_out) __fpurge(s.routed_out);
  if (s.routed_err) __fpurge(s.routed_err);
  if (!s.original_out) return;
  stdout = s.original_out;
  stderr = s.original_err;
}

void point_c_streams_at_the_routing() {
  CStreams& s = c_streams();
  if (!s.original_out) return;
  if (stdout != s.routed_out) stdout = s.routed_out;
  if (stderr != s.routed_err) stderr = s.routed_err;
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
