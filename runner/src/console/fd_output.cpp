/*
 * Buffers report text and writes it to a descriptor, and gives the run log its file. Text gathers
 * in pending_ until a flush; while holding_ is set, flushes leave it there and release_flushes
 * sends it all together. Descriptors are checked before writing, so that report text does not land
 * in a file that a scenario has put on the same number.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_output.hpp"
#include "core/fd_write.hpp"
#include "console/log_file.hpp"
#include "core/report_path.hpp"

namespace scenario {

IoStatus FdOutput::write_all(std::string_view bytes) {
  pending_.append(bytes);
  return std::nullopt;
}

IoStatus FdOutput::flush() {
  if (holding_) return std::nullopt;
  // What could not be written is dropped: the caller ends the report anyway.
  IoStatus status = write_out(pending_);
  pending_.clear();
  return status;
}

IoStatus FdOutput::write_and_flush(std::string_view bytes) {
  // Earlier bytes must go out first, so the text joins them; only with an empty buffer and no hold
  // can it be written without a copy.
  if (!pending_.empty() || holding_) {
    pending_.append(bytes);
    return flush();
  }
  return write_out(bytes);
}

IoStatus ConsoleOutput::write_piece(PieceParts parts) {
  struct Joined final : PartSink {
    std::string text;
    IoStatus write(std::string_view part) override {
      text.append(part);
      return std::nullopt;
    }
  } joined;
  // If a part fails, nothing of the piece is written.
  SCENARIO_TRY(parts(joined));
  return write_and_flush(joined.text);
}

namespace {

// Writes a piece's parts to a descriptor: small ones gathered, large ones
// as they are.
class GatheringSink final : public PartSink {
 public:
  static constexpr std::size_t kGatherSize = 64 * 1024;

  GatheringSink(int fd, std::string& buffer) : fd_(fd), buffer_(buffer) {}

  IoStatus write(std::string_view part) override {
    // With 60000 bytes gathered, a part of 10000 would pass 65536, so the 60000 go out first. The
    // part is under half the gather size and starts the next batch; one of 40000 would be written
    // directly, uncopied.
    if (buffer_.size() + part.size() <= kGatherSize) {
      buffer_.append(part);
      return std::nullopt;
    }
    SCENARIO_TRY(flush());
    if (part.size() >= kGatherSize / 2) return write_to_fd(fd_, part);
    buffer_.append(part);
    return std::nullopt;
  }

  IoStatus flush() {
    if (buffer_.empty()) return std::nullopt;
    const IoStatus status = write_to_fd(fd_, buffer_);
    buffer_.clear();
    return status;
  }

 private:
  int fd_;
  std::string& buffer_;
};

}  // namespace

FdOutput::FdOutput(int fd) : fd_(fd) {
  if (fd_ != 1) identity_ = FileIdentity::of(fd_);
}

IoStatus FdOutput::check_identity() {
  if (fd_ == 1) return check_report_fd(1);
  if (!identity_ || quiet_since(checked_at_)) return std::nullopt;
  // The stamp is taken before the check, so activity during it makes the next call check again.
  // Clearing checked_at_ keeps a failed check from counting as passed.
  const ActivityStamp stamp = scenario_activity_stamp();
  checked_at_ = kNoActivityStamp;
  if (!identity_->named_by(fd_)) return IoError::from_errno(EBADF);
  checked_at_ = stamp;
  return std::nullopt;
}

IoStatus FdOutput::release_flushes() {
  // Cleared first, since flush does nothing while holding.
  holding_ = false;
  return flush();
}

IoStatus as_one_write(ConsoleOutput& out, FunctionRef<IoStatus()> pieces) {
  out.hold_flushes();
  const IoStatus status = pieces();
  // Released even when the pieces failed, or the output would go on holding.
  const IoStatus released = out.release_flushes();
  return status ? status : released;
}

IoStatus FdOutput::write_piece(PieceParts parts) {
  if (holding_) {
    // A held piece is one of an operation's small ones: it waits whole.
    struct Pending final : PartSink {
      std::string& text;
      explicit Pending(std::string& t) : text(t) {}
      IoStatus write(std::string_view part) override {
        text.append(part);
        return std::nullopt;
      }
    } pending(pending_);
    return parts(pending);
  }
  std::unique_lock<std::timed_mutex> lock;
  if (fd_ == 1) lock = std::unique_lock(stdout_lock());
  SCENARIO_TRY(check_identity());
  // The sink gathers in pending_ itself, so text buffered before this piece goes out ahead of it.
  GatheringSink sink(fd_ == 1 ? report_fd(1) : fd_, pending_);
  IoStatus status = parts(sink);
  if (!status) status = sink.flush();
  pending_.clear();
  return status;
}

IoStatus FdOutput::write_out(std::string_view bytes) {
  if (fd_ == 1) return write_to_stdout(bytes);
  SCENARIO_TRY(check_identity());
  return write_to_fd(fd_, bytes);
}

IoResult<std::unique_ptr<LogFile>> LogFile::create(const std::string& path) {
  IoResult<ReportPath> at = resolve_report_path(path);
  if (!at.ok()) return at.error();
  IoResult<int> fd = open_in_place(at.value(), O_TRUNC);
  if (!fd.ok()) return fd.error();
  return std::unique_ptr<LogFile>(new LogFile(fd.value()));
}

IoStatus LogFile::write_line(std::string_view line) {
  if (!fd_.intact()) return IoError::from_errno(EBADF);
  return write_to_fd(fd_.get(), line);
}

}  // namespace scenario
