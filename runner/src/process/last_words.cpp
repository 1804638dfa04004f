#include "process/last_words.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstddef>

#include "core/capture.hpp"
#include "core/fd_write.hpp"
#include "text/chunked_text.hpp"
#include "text/json.hpp"

namespace scenario {
namespace {

std::atomic<bool> g_json{false};

// Static: the stack stays small on an alternate signal stack.
char g_buffer[4096];
char g_json_buffer[4096];

// What all the last words may spend waiting for a slow reader, so that an
// ending never hangs on one that reads no more.
std::atomic<int> g_wait_left_ms{2000};
std::atomic<bool> g_fresh_line{false};

struct JsonRecord {
  std::atomic<int> fd{-1};
  dev_t device = 0;
  ino_t inode = 0;
};
JsonRecord g_record;

// The record's descriptor while it names the file it named, else -1: a
// scenario may have closed it and opened a file of its own on its number.
int intact_record_fd() noexcept {
  const int fd = g_record.fd.load();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != g_record.device || st.st_ino != g_record.inode) return -1;
  return fd;
}

// Whether the file's last byte ends a line (or it is empty): the form may
// have been stopped part way through one of its events.
bool record_at_line_start(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

void write_all(int standard_or_other, std::string_view bytes) noexcept {
  // The report's own copies of standard output and error, while they name
  // what they named at the start (fstat is async-signal-safe); the runner's
  // error lines go to descriptor 2 itself once its copy is gone.
  int fd = standard_or_other;
  if (fd == 1) {
    if (!report_fd_intact(fd)) return;
    fd = report_fd(fd);
  } else if (fd == 2) {
    fd = error_line_fd();
  }
  if (standard_or_other == 1 && !bytes.empty() && g_fresh_line.exchange(false)) write_all(standard_or_other, "\n");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor that is full: wait for room, a while.
      const int left = g_wait_left_ms.load();
      if (left <= 0) return;
      pollfd entry{fd, POLLOUT, 0};
      timespec before{};
      timespec after{};
      ::clock_gettime(CLOCK_MONOTONIC, &before);
      (void)::poll(&entry, 1, left);
      ::clock_gettime(CLOCK_MONOTONIC, &after);
      const long spent = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1'000'000;
      g_wait_left_ms.fetch_sub(static_cast<int>(spent < 1 ? 1 : spent));
      continue;
    }
    if (n <= 0) return;  // nothing more can be done for it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void FixedWriter::text(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    if (used_ == sizeof g_buffer) flush();
    const std::size_t n = std::min(bytes.size(), sizeof g_buffer - used_);
    for (std::size_t i = 0; i < n; ++i) g_buffer[used_ + i] = bytes[i];
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void FixedWriter::json_text(std::string_view bytes) noexcept {
  flush();
  const int fd = fd_;
  // Named: the text keeps a reference to it.
  const auto sink = [fd](std::string_view piece) { return write_all(fd, piece), true; };
  ChunkedText out(sink, g_json_buffer, sizeof g_json_buffer);
  write_json_escaped(out, bytes);
  (void)out.finish();
}

void FixedWriter::flush() noexcept {
  write_all(fd_, std::string_view(g_buffer, used_));
  used_ = 0;
}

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
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGXCPU: return "SIGXCPU";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    default: return "signal";
  }
}

void set_last_words_json(bool json) noexcept { g_json = json; }
void start_last_words_on_a_fresh_line() noexcept { g_fresh_line = true; }
bool last_words_json() noexcept { return g_json; }

void write_text(int fd, std::initializer_list<std::string_view> parts) noexcept {
  FixedWriter out(fd);
  for (const std::string_view part : parts) out.text(part);
}

namespace {

// The JSON form's failed test event, with what the scenario printed.
void write_json_event(int fd, const ScenarioOnThread& scenario, std::initializer_list<std::string_view> what) noexcept {
  FixedWriter out(fd);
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
  for (const std::string_view part : what) out.json_text(part);
  out.text("\" }\n");
}

}  // namespace

void keep_json_record(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  g_record.device = st.st_dev;
  g_record.inode = st.st_ino;
  g_record.fd = fd;
}

void forget_json_record() noexcept { g_record.fd = -1; }

void write_json_record(const ScenarioOnThread& scenario, std::initializer_list<std::string_view> what) noexcept {
  const int fd = intact_record_fd();
  if (fd < 0) return;
  if (!record_at_line_start(fd)) write_all(fd, "\n");
  write_json_event(fd, scenario, what);
}

void write_last_words(const ScenarioOnThread& scenario, std::initializer_list<std::string_view> what,
                      int line_fd) noexcept {
  // Without capture, what the scenario printed and the runner still holds
  // goes first, as it would have gone before the scenario's end.
  if (!scenario.capture) write_held_console_output();
  write_json_record(scenario, what);
  if (g_json) {
    write_json_event(1, scenario, what);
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
  for (const std::string_view part : what) out.text(part);
  out.text("\n");
}

}  // namespace scenario
