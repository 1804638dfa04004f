// The paths that spare large outputs and long registries a copy give what
// the plain paths give: pieces still leave in one write, the escape scan
// that reads eight bytes at a time misses no byte, the capture hands its
// bytes over once, and selecting in place selects the same entries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "console/console_output.hpp"
#include "core/capture.hpp"
#include "core/fd_write.hpp"
#include "run/run_flow.hpp"
#include "text/json.hpp"

namespace {

using namespace scenario;

// Every write(2) on a packet socket arrives as one packet, so a read shows
// where a write began and ended.
class PacketPair {
 public:
  // Non-blocking, so that the read loop in packets() ends with -1 once the queue is empty instead
  // of waiting for more.
  PacketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds_), 0); }
  ~PacketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int writer() const { return fds_[1]; }
  // Drains the socket: each packet is returned once, in the order written. The buffer holds 256
  // bytes and a packet socket discards the rest of a longer packet, so keep the pieces in these
  // tests short.
  std::vector<std::string> packets() const {
    std::vector<std::string> out;
    char buffer[256];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) out.emplace_back(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(FdOutputPieces, EachPieceLeavesInOneWriteWithWhatWasPending) {
  PacketPair pair;
  FdOutput out(pair.writer());
  EXPECT_FALSE(out.write_and_flush("alone"));
  // Only held back at this point; it leaves in front of "word" in the same packet, which is why
  // two packets are expected from three writes.
  EXPECT_FALSE(out.write_all("set "));
  EXPECT_FALSE(out.write_and_flush("word"));
  EXPECT_FALSE(out.flush());  // nothing left: no empty write
  EXPECT_EQ(pair.packets(), (std::vector<std::string>{"alone", "set word"}));
}

TEST(FdOutputPieces, AFailedPieceIsReturnedAndDropsWhatWasPending) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutput out(fd);
  // The first round fails with an empty buffer, the second with "abc" waiting. In both, the flush
  // that follows succeeds, which it could do on /dev/full only if nothing was left to write.
  for (const bool pending : {false, true}) {
    if (pending) {
      EXPECT_FALSE(out.write_all("abc"));
    }
    const IoStatus status = out.write_and_flush("def");
    ASSERT_TRUE(status) << pending;
    EXPECT_EQ(status->os_code, ENOSPC);
    EXPECT_FALSE(out.flush()) << pending;
  }
  close(fd);
}

TEST(FdOutputPieces, APieceOfSmallPartsLeavesInOneWriteAfterWhatWasPending) {
  PacketPair pair;
  FdOutput out(pair.writer());
  EXPECT_FALSE(out.write_all("pending "));
  // The callback hands over its parts one by one, and SCENARIO_TRY leaves it at the first part
  // that returns an error.
  EXPECT_FALSE(out.write_piece([](PartSink& sink) -> IoStatus {
    SCENARIO_TRY(sink.write("one "));
    // An empty part adds nothing and doesn't split the piece.
    SCENARIO_TRY(sink.write(""));
    return sink.write("piece");
  }));
  // Starts a packet of its own, which shows that the piece before it was sent completely and left
  // nothing pending.
  EXPECT_FALSE(out.write_and_flush("next"));
  EXPECT_EQ(pair.packets(), (std::vector<std::string>{"pending one piece", "next"}));
}

// The pieces of one report operation leave together, in one write, and
// the pieces before and after the operation on their own; a piece that
// fails inside it still lets what came before it go out.
TEST(FdOutputPieces, OneOperationsPiecesLeaveInOneWrite) {
  PacketPair pair;
  FdOutput out(pair.writer());
  EXPECT_FALSE(out.write_and_flush("before"));
  // Inside the operation a flush doesn't reach the descriptor: the piece, the "ok" with its flush
  // and the newline are held until the callback returns, then leave as the single packet "test
  // name ... ok\n".
  EXPECT_FALSE(as_one_write(out, [&]() -> IoStatus {
    SCENARIO_TRY(out.write_piece([](PartSink& sink) -> IoStatus {
      SCENARIO_TRY(sink.write("test "));
      return sink.write("name ... ");
    }));
    SCENARIO_TRY(out.write_all("ok"));
    SCENARIO_TRY(out.flush());
    return out.write_and_flush("\n");
  }));
  // The callback's error comes back unchanged, but "kept " is sent first, as a packet separate
  // from "after".
  const IoStatus failed = as_one_write(out, [&]() -> IoStatus {
    SCENARIO_TRY(out.write_and_flush("kept "));
    return IoError::from_errno(EIO);
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->os_code, EIO);
  EXPECT_FALSE(out.write_and_flush("after"));
  EXPECT_EQ(pair.packets(), (std::vector<std::string>{"before", "test name ... ok\n", "kept ", "after"}));
}

TEST(FdOutputPieces, LargePartsArriveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // Each large part is 300 KiB, more than a pipe holds by default, so the writes would block
  // forever without a thread reading at the same time.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  const std::string large(300 * 1024, 'x');
  {
    FdOutput out(fds[1]);
    EXPECT_FALSE(out.write_piece([&](PartSink& sink) -> IoStatus {
      SCENARIO_TRY(sink.write("head "));
      SCENARIO_TRY(sink.write(large));
      SCENARIO_TRY(sink.write(" middle "));
      SCENARIO_TRY(sink.write(large));
      return sink.write(" tail");
    }));
  }
  // The reader's loop ends only at end of file, which needs the write end closed. Joining before
  // this would hang.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, "head " + large + " middle " + large + " tail");
}

TEST(FdOutputPieces, StandardOutputStaysLockedForTheWholePiece) {
  FdOutput out(1);
  bool locked_elsewhere = true;
  EXPECT_FALSE(out.write_piece([&](PartSink&) -> IoStatus {
    // The lock has to be tried from a second thread, since a try_lock by the thread that already
    // holds it wouldn't tell whether others are kept out. If the attempt does succeed, the lock is
    // given back at once so that the failing test doesn't block later output.
    std::thread other([&] {
      locked_elsewhere = !stdout_lock().try_lock();
      if (!locked_elsewhere) stdout_lock().unlock();
    });
    other.join();
    return std::nullopt;
  }));
  EXPECT_TRUE(locked_elsewhere);
}

TEST(FdOutputPieces, AFailedPartEndsThePieceWithItsError) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdOutput out(fd);
  int parts_after_failure = 0;
  // Large enough that the sink passes it on at once instead of gathering it, so the error comes
  // out of sink.write itself and the counter after it stays at 0.
  const std::string large(100 * 1024, 'y');
  const IoStatus status = out.write_piece([&](PartSink& sink) -> IoStatus {
    SCENARIO_TRY(sink.write(large));
    ++parts_after_failure;
    return std::nullopt;
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->os_code, ENOSPC);
  EXPECT_EQ(parts_after_failure, 0);
  close(fd);
}

// The escape of one byte, straight from the table of escapes.
std::string escaped_byte(unsigned char b) {
  // A second, byte-by-byte statement of the expected escapes, kept apart from the code under test
  // so that the two can be compared.
  switch (b) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (b < 0x20 || b == 0x7F) {
    constexpr char hex[] = "0123456789abcdef";
    return std::string("\\u00") + hex[b >> 4] + hex[b & 0xF];
  }
  return std::string(1, static_cast<char>(b));
}

TEST(JsonEscapeScan, FindsEveryByteAtEveryPlaceInAWord) {
  for (int b = 0; b < 256; ++b) {
    // The text is 20 bytes long in every round: at + 1 + (19 - at). Places 0 to 16 cover each byte
    // of the first two eight-byte words and the first byte of the four left over, where a scan by
    // words has to finish differently.
    for (std::size_t at = 0; at < 17; ++at) {
      const std::string before(at, 'a');
      const std::string after(19 - at, 'z');
      std::string out;
      append_json_escaped(out, before + static_cast<char>(b) + after);
      ASSERT_EQ(out, before + escaped_byte(static_cast<unsigned char>(b)) + after) << "byte " << b << " at " << at;
    }
  }
}

// contents() only looks, while take() empties: "late helper" is still there for the take after it,
// and the last take finds nothing.
TEST(CaptureTake, HandsTheBytesOverOnceAndKeepsLaterWritesApart) {
  CaptureBuffer capture;
  capture.append("scenario ");
  capture.append("output");
  EXPECT_EQ(capture.take(), "scenario output");
  capture.append("late helper");
  EXPECT_EQ(capture.contents(), "late helper");
  EXPECT_EQ(capture.take(), "late helper");
  EXPECT_EQ(capture.take(), "");
}

RegisteredScenario entry(std::string_view name, bool ignore, PanicExpectation panic = {}) {
  RegisteredScenario e;
  // The entry holds a view and doesn't own the text, so pass names that outlive it, such as
  // literals.
  e.desc.name = name;
  e.desc.ignore = ignore;
  e.desc.should_panic = panic;
  return e;
}

std::vector<std::string> described(const std::vector<RegisteredScenario>& entries) {
  std::vector<std::string> out;
  // The ignore flag is part of the text because a selection may change it as well as drop entries;
  // comparing names alone would miss that.
  for (const auto& e : entries) out.push_back(std::string(e.desc.name) + (e.desc.ignore ? " ignored" : ""));
  return out;
}

TEST(SelectInPlace, SelectsWhatTheCopyingSelectionSelects) {
  // The names overlap (edit, edit_note, edit_note_slow), which gives exact and partial matching
  // different entries to pick.
  const std::vector<RegisteredScenario> registry = {
      entry("edit_note", false), entry("edit_note_slow", true), entry("summary", false, PanicExpectation::expected()),
      entry("summary_slow", true), entry("edit", false)};
  struct Case {
    // The rows below fill these fields by position, and fields left out at the end keep their
    // defaults, so a new field belongs at the end.
    const char* what;
    std::vector<std::string> filters, skip;
    bool exact = false;
    bool exclude_should_panic = false;
    IgnoredMode ignored = IgnoredMode::Exclude;
  };
  const Case cases[] = {
      {"everything"},
      {"filter", {"note", "summary"}},
      {"exact filter", {"edit"}, {}, true},
      {"skip", {}, {"slow"}},
      {"exact skip", {}, {"edit"}, true},
      {"no should-panic", {}, {}, false, true},
      {"ignored only", {}, {}, false, false, IgnoredMode::Only},
      {"ignored included", {"edit"}, {}, false, false, IgnoredMode::Include},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.filters = c.filters;
    options.skip = c.skip;
    options.exact = c.exact;
    options.exclude_should_panic = c.exclude_should_panic;
    options.ignored_mode = c.ignored;
    // Copied anew for each case because the in-place selection takes over the vector it is given;
    // registry stays whole for the copying call and the next case.
    std::vector<RegisteredScenario> own = registry;
    EXPECT_EQ(described(select_entries(options, std::move(own))), described(select_entries(options, registry)))
        << c.what;
  }
}

}  // namespace
