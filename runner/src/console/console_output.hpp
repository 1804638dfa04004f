#pragma once
// Where a report writes: standard output, plain or through a colour terminal.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "core/file_identity.hpp"
#include "core/io_result.hpp"
#include "core/scenario_activity.hpp"
#include "text/chunked_text.hpp"
#include "text/function_ref.hpp"

namespace scenario {

enum Color : std::uint32_t {
  Black = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6, White = 7,
};

// Receives the parts of one piece in order.
class PartSink {
 public:
  virtual IoStatus write(std::string_view part) = 0;

 protected:
  ~PartSink() = default;
};

// Hands the parts of one piece to the sink, stopping at the first error.
using PieceParts = FunctionRef<IoStatus(PartSink&)>;

// What `escape` appends to a ChunkedText goes into `sink` in bounded parts;
// the first failed write stops it and is returned.
template <class Escape>
IoStatus write_chunked(PartSink& sink, Escape&& escape) {
  IoStatus status;
  const auto to_sink = [&](std::string_view part) {
    status = sink.write(part);
    return !status;
  };
  ChunkedText text(to_sink);
  escape(text);
  text.finish();
  return status;
}

// A byte writer. write_all may buffer; flush hands everything written so far
// to the destination. Plain outputs have no colour operations.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual IoStatus write_all(std::string_view bytes) = 0;
  virtual IoStatus flush() = 0;
  // write_all, then flush: one piece. An output may send it without a copy.
  virtual IoStatus write_and_flush(std::string_view bytes) {
    SCENARIO_TRY(write_all(bytes));
    return flush();
  }
  // One piece made of parts, flushed: the parts reach the destination
  // together, with no other writer's bytes between them, and large parts
  // need not be copied into one text first. This default joins them.
  virtual IoStatus write_piece(PieceParts parts);
  virtual bool is_color_terminal() const { return false; }
  // Between the two, what is flushed waits and leaves in one write at the
  // release: the pieces of one report operation, which follow each other
  // at once anyway, then cost one write (and one wake-up of a reader)
  // instead of one each. An output that cannot gather writes as it goes.
  virtual void hold_flushes() {}
  virtual IoStatus release_flushes() { return std::nullopt; }
  // Colour operations of a colour terminal: true when the terminal acted.
  virtual IoResult<bool> set_foreground(std::uint32_t /*color*/) { return false; }
  virtual IoResult<bool> reset_style() { return false; }
};

// Writes to a file descriptor with write(2), buffering until flush so that a
// piece of report text goes out in one write.
class FdOutput : public ConsoleOutput {
 public:
  // Writes to `fd`, which must go on naming the file it names now (a
  // descriptor replaced under the runner is a write error); for 1, the
  // runner's own copy of standard output.
  explicit FdOutput(int fd);
  IoStatus write_all(std::string_view bytes) override;
  IoStatus flush() override;
  IoStatus write_and_flush(std::string_view bytes) override;
  // Small parts are gathered into writes of up to 64 KiB; standard output's
  // lock is held from the first write of the piece to its last.
  IoStatus write_piece(PieceParts parts) override;
  void hold_flushes() override { holding_ = true; }
  IoStatus release_flushes() override;

 private:
  IoStatus write_out(std::string_view bytes);
  IoStatus check_identity();

  int fd_;
  std::optional<FileIdentity> identity_;
  // The scenario activity before the last identity check that passed.
  ActivityStamp checked_at_ = kNoActivityStamp;
  std::string pending_;
  bool holding_ = false;
};

// Runs `pieces`, the writes of one report operation, and sends what they
// flushed in one write; an error of theirs comes first, after what they
// wrote before it has gone out.
IoStatus as_one_write(ConsoleOutput& out, FunctionRef<IoStatus()> pieces);

// The terminal for standard output: a colour terminal from the terminal
// description that TERM names, else plain standard output.
std::unique_ptr<ConsoleOutput> open_console_output();

// Plain standard output, for a report that shows no colour: it reads no
// terminal description, which is only a file to stay away from then.
std::unique_ptr<ConsoleOutput> plain_console_output();

// Whether standard output is an interactive terminal.
bool stdout_is_terminal();

}  // namespace scenario
