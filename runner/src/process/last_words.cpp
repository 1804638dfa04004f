#include "process/last_words.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace scenario {
namespace {

std::atomic<bool> g_json{false};

// One writer at a time reaches here (the callers make sure), so the buffer
// can be static and the stack stays small on an alternate signal stack.
class FixedWriter {
 public:
  explicit FixedWriter(int fd) noexcept : fd_(fd) {}
  ~FixedWriter() { flush(); }

  void text(std::string_view bytes) noexcept {
    for (const char c : bytes) put(c);
  }

  // A JSON string's contents; invalid UTF-8 becomes U+FFFD, as the JSON
  // form's own lines have it.
  void json_text(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c < 0x80) {
        json_ascii(static_cast<char>(c));
        ++i;
        continue;
      }
      const std::size_t n = utf8_sequence_length(bytes, i);
      if (n == 0) {
        text("\xef\xbf\xbd");
        ++i;
      } else {
        text(bytes.substr(i, n));
        i += n;
      }
    }
  }

  void flush() noexcept {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nothing more can be done for it
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) noexcept {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }

  void json_ascii(char c) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"': text("\\\""); return;
      case '\\': text("\\\\"); return;
      case '\n': text("\\n"); return;
      case '\r': text("\\r"); return;
      case '\t': text("\\t"); return;
      case '\b': text("\\b"); return;
      case '\f': text("\\f"); return;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
      text(std::string_view(escape, sizeof escape));
      return;
    }
    put(c);
  }

  // The length of the valid UTF-8 sequence at `i`, 0 if there is none.
  static std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      n = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      n = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return 0;
    }
    if (i + n > s.size()) return 0;
    if (b(i + 1) < low || b(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
    return n;
  }

  static inline char buffer_[4096];
  int fd_;
  std::size_t used_ = 0;
};

}  // namespace

const char* signal_name(int signal) noexcept {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

void set_last_words_json(bool json) noexcept { g_json = json; }

void write_text(int fd, std::initializer_list<std::string_view> parts) noexcept {
  FixedWriter out(fd);
  for (const std::string_view part : parts) out.text(part);
}

void write_last_words(const ScenarioOnThread& scenario, std::string_view what, int line_fd) noexcept {
  if (g_json) {
    FixedWriter out(1);
    out.text("{ \"type\": \"test\", \"name\": \"");
    out.json_text(scenario.name);
    out.text("\", \"event\": \"failed\"");
    if (scenario.capture)
      scenario.capture->try_read([&](std::string_view bytes) {
        if (bytes.empty()) return;
        out.text(", \"stdout\": \"");
        out.json_text(bytes);
        out.text("\"");
      });
    out.text(", \"message\": \"");
    out.json_text(what);
    out.text("\" }\n");
    return;
  }
  // On standard output the line starts a line of its own, also after a
  // result line the pretty form has begun.
  bool at_line_start = false;
  if (scenario.capture)
    scenario.capture->try_read([&](std::string_view bytes) {
      FixedWriter out(1);
      out.text(bytes);
      if (!bytes.empty()) at_line_start = bytes.back() == '\n';
    });
  if (line_fd < 0) return;
  FixedWriter out(line_fd);
  if (!at_line_start && line_fd == 1) out.text("\n");
  out.text("error: scenario ");
  out.text(scenario.name);
  out.text(" ");
  out.text(what);
  out.text("\n");
}

}  // namespace scenario
