#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_output.hpp"
#include "core/fd_write.hpp"
#include "report/formatter.hpp"

namespace scenario {

IoStatus FdOutput::write_all(std::string_view bytes) {
  pending_.append(bytes);
  return std::nullopt;
}

IoStatus FdOutput::flush() {
  // What could not be written is dropped: the caller ends the report anyway.
  IoStatus status = write_out(pending_);
  pending_.clear();
  return status;
}

IoStatus FdOutput::write_and_flush(std::string_view bytes) {
  if (!pending_.empty()) {
    pending_.append(bytes);
    return flush();
  }
  return write_out(bytes);
}

IoStatus FdOutput::write_out(std::string_view bytes) {
  return fd_ == 1 ? write_to_stdout(bytes) : write_to_fd(fd_, bytes);
}

IoResult<std::unique_ptr<LogFile>> LogFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

IoStatus LogFile::write_line(std::string_view line) { return write_to_fd(fd_, line); }

}  // namespace scenario
