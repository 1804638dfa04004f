#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_output.hpp"
#include "report/formatter.hpp"

namespace scenario {

namespace {

// Writes every byte, resuming after interruptions and partial writes.
IoStatus write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError{IoError::Kind::Other, 0, "failed to write whole buffer"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

IoStatus FdOutput::write_all(std::string_view bytes) {
  pending_.append(bytes);
  return std::nullopt;
}

IoStatus FdOutput::flush() {
  // What could not be written is dropped: the caller ends the report anyway.
  IoStatus status = write_fully(fd_, pending_);
  pending_.clear();
  return status;
}

IoResult<std::unique_ptr<LogFile>> LogFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoStatus LogFile::write_line(std::string_view line) { return write_fully(fd_, line); }

}  // namespace scenario
