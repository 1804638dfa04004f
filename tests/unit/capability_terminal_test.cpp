/*
 * Checks the bytes a terminal receives for colours and style resets, first by building
 * CapabilityTerminal from hand-made capabilities and then by letting open_console_output choose
 * from the environment. The output goes to a FileSink, a temporary file read back after flush. For
 * the second part the fixture compiles small terminal descriptions with tic, points TERMINFO at
 * them and restores the environment afterwards, while StdoutRedirect sends standard output to the
 * sink for the length of one case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/capability_terminal.hpp"
#include "console/console_output.hpp"

namespace scenario {
namespace {

// A temporary file that stands in for the descriptor a terminal writes to.
class FileSink {
 public:
  // The system deletes a tmpfile by itself once it is closed, so no path has to be cleaned up.
  FileSink() : file_(std::tmpfile()) {}
  ~FileSink() { std::fclose(file_); }
  // A copy would close the same FILE a second time.
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  int fd() const { return fileno(file_); }
  std::string contents() const {
    std::string bytes;
    char chunk[256];
    off_t offset = 0;
    // pread takes its own offset and leaves the file position alone, so a test can look at the
    // contents between two writes without moving where the next write lands.
    for (ssize_t n; (n = ::pread(fd(), chunk, sizeof chunk, offset)) > 0; offset += n) bytes.append(chunk, static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  std::FILE* file_;
};

// Points standard output at a sink while it lives.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    // Text already buffered in stdout belongs to the old target; without this flush it could end
    // up in the sink.
    std::fflush(stdout);
    // This duplicate keeps the original target open, because dup2 closes what the standard
    // descriptor referred to.
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutRedirect() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// Writes one word in a colour the way a report does; returns whether the
// terminal acted on the colour.
bool write_colored_word(ConsoleOutput& out, std::uint32_t color) {
  const IoResult<bool> set = out.set_foreground(color);
  EXPECT_TRUE(set.ok());
  // write_all and flush return something that tests true only on failure, so false is the good
  // result here and in the tests below.
  EXPECT_FALSE(out.write_all("FAILED"));
  EXPECT_TRUE(out.reset_style().ok());
  EXPECT_FALSE(out.flush());
  return set.ok() && set.value();
}

// The base description that the tests alter one capability at a time. In setaf, %p1 pushes the
// first parameter and %d prints it, so colour 1 expands to "\x1b[31m".
TerminalCapabilities eight_colors() {
  TerminalCapabilities caps;
  caps.setaf = "\x1b[3%p1%dm";
  caps.setab = "\x1b[4%p1%dm";
  caps.sgr0 = "\x1b[m";
  caps.colors = 8;
  return caps;
}

// Each of the three capabilities is removed in turn, and each gap alone brings the count down to 0
// even though the other two are present.
TEST(CapabilityTerminalTest, ColorCountNeedsSetafSetabAndColors) {
  TerminalCapabilities no_setab = eight_colors();
  no_setab.setab.reset();
  TerminalCapabilities no_setaf = eight_colors();
  no_setaf.setaf.reset();
  TerminalCapabilities no_colors = eight_colors();
  no_colors.colors.reset();
  TerminalCapabilities many = eight_colors();
  many.colors = 256;

  EXPECT_EQ(CapabilityTerminal(eight_colors()).color_count(), 8u);
  EXPECT_EQ(CapabilityTerminal(many).color_count(), 256u);
  EXPECT_EQ(CapabilityTerminal(no_setab).color_count(), 0u);
  EXPECT_EQ(CapabilityTerminal(no_setaf).color_count(), 0u);
  EXPECT_EQ(CapabilityTerminal(no_colors).color_count(), 0u);
}

// A colour below the terminal's count is used as it is. On 8 colours the bright ones, 8 to 15,
// drop by 8: 9 becomes 1 and 15 becomes 7. With 16 colours, 9 is in range and is printed
// unchanged, while 16 on 8 colours has no fallback.
TEST(CapabilityTerminalTest, SetForegroundWritesSetafForUsableColors) {
  struct Case {
    std::uint32_t colors;
    std::uint32_t color;
    bool acted;
    const char* bytes;
  };
  const Case cases[] = {
      {8, Red, true, "\x1b[31m"},
      {8, White, true, "\x1b[37m"},
      {8, 9, true, "\x1b[31m"},   // bright red falls back to red
      {8, 15, true, "\x1b[37m"},
      {16, 9, true, "\x1b[39m"},  // bright colours kept where they exist
      {8, 16, false, ""},         // not a bright variant: no fallback
      {2, Yellow, false, ""},
      {0, Red, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colors " << c.colors << ", color " << c.color);
    TerminalCapabilities caps = eight_colors();
    caps.colors = c.colors;
    FileSink sink;
    CapabilityTerminal terminal(caps, sink.fd());
    const IoResult<bool> result = terminal.set_foreground(c.color);
    // A colour the terminal cannot show is no error: the result is ok and holds false.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), c.acted);
    EXPECT_EQ(sink.contents(), "") << "colour bytes wait for flush";
    EXPECT_FALSE(terminal.flush());
    EXPECT_EQ(sink.contents(), c.bytes);
  }
}

// The rows remove the preferred capability one by one. With none of them left, the call still
// succeeds, reports false and writes nothing.
TEST(CapabilityTerminalTest, ResetStyleUsesFirstOfSgr0SgrOp) {
  struct Case {
    std::optional<std::string> sgr0, sgr, op;
    bool acted;
    const char* bytes;
  };
  const Case cases[] = {
      {"\x1b[m", "\x1b[0m", "\x1b[39;49m", true, "\x1b[m"},
      // sgr takes nine parameters; expanded without any, all of them are 0.
      {std::nullopt, "\x1b[0%?%p1%t;7%;%?%p9%t;1%;m", "\x1b[39;49m", true, "\x1b[0m"},
      {std::nullopt, std::nullopt, "\x1b[39;49m", true, "\x1b[39;49m"},
      {std::nullopt, std::nullopt, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TerminalCapabilities caps = eight_colors();
    caps.sgr0 = c.sgr0;
    caps.sgr = c.sgr;
    caps.op = c.op;
    FileSink sink;
    CapabilityTerminal terminal(caps, sink.fd());
    const IoResult<bool> result = terminal.reset_style();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), c.acted);
    EXPECT_FALSE(terminal.flush());
    EXPECT_EQ(sink.contents(), c.bytes);
  }
}

// %s and %l treat their parameter as text, but a colour is a number and a reset passes no text
// either. Both calls must report InvalidData, with the capability named in the message for setaf,
// and must leave no partial sequence in the buffer.
TEST(CapabilityTerminalTest, CapabilityWithTextParameterIsInvalidData) {
  TerminalCapabilities caps = eight_colors();
  caps.setaf = "\x1b[3%p1%sm";
  caps.sgr0 = "%p1%l%d";
  FileSink sink;
  CapabilityTerminal terminal(caps, sink.fd());

  const IoResult<bool> set = terminal.set_foreground(Red);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind, IoError::Kind::InvalidData);
  EXPECT_NE(set.error().message.find("setaf"), std::string::npos) << set.error().message;
  const IoResult<bool> reset = terminal.reset_style();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().kind, IoError::Kind::InvalidData);

  EXPECT_FALSE(terminal.flush());
  EXPECT_EQ(sink.contents(), "");
}

TEST(CapabilityTerminalTest, PaddingMarksAreNotWritten) {
  struct Case {
    const char* capability;
    const char* bytes;
  };
  const Case cases[] = {
      {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
      {"\x1b[m$<5*/>", "\x1b[m"},
      {"\x1b[m$<10/>", "\x1b[m"},
      {"$<1.5*>\x1b[m$<.5>x$<3.>", "\x1b[mx"},
      {"$<2>$<3>\x1b[m", "\x1b[m"},
      // Not a mark: left as written.
      {"$<>\x1b[m", "$<>\x1b[m"},
      {"$<.>m", "$<.>m"},
      {"$<x2>m", "$<x2>m"},
      {"$<2m", "$<2m"},
      {"$<2/*>m", "$<2/*>m"},
      {"$2>m", "$2>m"},
      {"m$", "m$"},
      {"m$<", "m$<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    TerminalCapabilities caps = eight_colors();
    caps.sgr0 = c.capability;
    FileSink sink;
    CapabilityTerminal terminal(caps, sink.fd());
    const IoResult<bool> reset = terminal.reset_style();
    ASSERT_TRUE(reset.ok());
    EXPECT_FALSE(terminal.flush());
    EXPECT_EQ(sink.contents(), c.bytes);
  }
}

// Here the mark follows an expanded parameter: Green is 2, so "\x1b[3%p1%dm$<2>" has to come out
// as "\x1b[32m".
TEST(CapabilityTerminalTest, PaddingAfterAParameterIsRemovedToo) {
  TerminalCapabilities caps = eight_colors();
  caps.setaf = "\x1b[3%p1%dm$<2>";
  FileSink sink;
  CapabilityTerminal terminal(caps, sink.fd());
  ASSERT_TRUE(terminal.set_foreground(Green).ok());
  EXPECT_FALSE(terminal.flush());
  EXPECT_EQ(sink.contents(), "\x1b[32m");
}

// Descriptions compiled with tic into a private directory, which TERMINFO
// points the library at.
constexpr const char* kDescriptions = R"(scn-8color|test terminal with eight colours,
	colors#8, setaf=\E[3%p1%dm, setab=\E[4%p1%dm, sgr0=\E[m,
scn-2color|test terminal with two colours,
	colors#2, setaf=\E[3%p1%dm, setab=\E[4%p1%dm, sgr0=\E[m,
scn-nosetab|test terminal without setab,
	colors#8, setaf=\E[3%p1%dm, sgr0=\E[m,
scn-op|test terminal resetting with op,
	colors#8, setaf=\E[3%p1%dm, setab=\E[4%p1%dm, op=\E[39;49m,
scn-hardcopy|test printing terminal,
	hc, sgr0=\E[m,
)";

// Runs tests against real compiled descriptions. The directory is made once for the suite, while
// the environment is saved and restored around each test.
class OpenConsoleOutputTest : public testing::Test {
 protected:
  // Every early return leaves terminfo_dir_ empty, which SetUp takes as the sign to skip the test
  // instead of failing it.
  static void SetUpTestSuite() {
    if (std::system("tic -V >/dev/null 2>&1") != 0) return;
    std::string dir_template = (std::filesystem::temp_directory_path() / "scn-terminfo-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own mutable
    // buffer, and the path is built only afterwards.
    if (::mkdtemp(dir_template.data()) == nullptr) return;
    const std::filesystem::path dir = dir_template;
    std::ofstream(dir / "descriptions.src") << kDescriptions;
    const std::string command =
        "tic -x -o '" + dir.string() + "' '" + (dir / "descriptions.src").string() + "' >/dev/null 2>&1";
    // Recorded only after a successful compile. A failed one is cleaned up right here, since
    // TearDownTestSuite removes only a recorded directory.
    if (std::system(command.c_str()) == 0) terminfo_dir_ = dir;
    else std::filesystem::remove_all(dir);
  }
  static void TearDownTestSuite() {
    if (!terminfo_dir_.empty()) std::filesystem::remove_all(terminfo_dir_);
  }

  void SetUp() override {
    // The skip leaves SetUp before anything is saved or changed, so TearDown then finds an empty
    // list and restores nothing.
    if (terminfo_dir_.empty()) GTEST_SKIP() << "tic is not installed or failed";
    for (const char* name : {"TERM", "TERMINFO", "MSYSCON"}) {
      const char* value = std::getenv(name);
      // The value is copied because later changes to the environment may invalidate the pointer
      // from getenv. An unset variable is kept as nullopt, so it is later unset again and not set
      // to an empty text.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::setenv("TERMINFO", terminfo_dir_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set_or_unset(name, value ? value->c_str() : nullptr);
  }

  // A null value means unset, both for the cases' missing variables and when restoring.
  static void set_or_unset(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  // Static because it is filled before the first test object exists and shared by the whole suite.
  static inline std::filesystem::path terminfo_dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A description that is found makes a colour terminal even if it cannot show the colour: on two
// colours, Yellow writes no colour bytes but the reset still follows. If TERM names no known
// description, only the exact MSYSCON value "mintty.exe" brings colour, with "\x1b[0m" as the
// reset. With TERM unset or "\xff", even that does not help, and a description that is found takes
// precedence over MSYSCON.
TEST_F(OpenConsoleOutputTest, ColouredWordBytesFollowTheDescriptionForTerm) {
  struct Case {
    const char* term;     // nullptr: unset
    const char* msyscon;  // nullptr: unset
    std::uint32_t color;
    bool color_terminal;
    const char* bytes;
  };
  const Case cases[] = {
      {"scn-8color", nullptr, Red, true, "\x1b[31mFAILED\x1b[m"},
      {"scn-8color", nullptr, Green, true, "\x1b[32mFAILED\x1b[m"},
      {"scn-8color", nullptr, Yellow, true, "\x1b[33mFAILED\x1b[m"},
      {"scn-8color", nullptr, 9, true, "\x1b[31mFAILED\x1b[m"},
      {"scn-2color", nullptr, Yellow, true, "FAILED\x1b[m"},
      {"scn-nosetab", nullptr, Red, true, "FAILED\x1b[m"},
      {"scn-op", nullptr, Red, true, "\x1b[31mFAILED\x1b[39;49m"},
      {"scn-hardcopy", nullptr, Red, true, "FAILED\x1b[m"},
      {nullptr, nullptr, Red, false, "FAILED"},
      {"scn-missing", nullptr, Red, false, "FAILED"},
      {"scn-missing", "mintty.exe", Red, true, "\x1b[31mFAILED\x1b[0m"},
      {"scn-missing", "mintty", Red, false, "FAILED"},
      {"scn-8color", "mintty.exe", Red, true, "\x1b[31mFAILED\x1b[m"},
      {nullptr, "mintty.exe", Red, false, "FAILED"},
      {"\xff", "mintty.exe", Red, false, "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "TERM " << (c.term ? c.term : "unset") << ", MSYSCON "
                                    << (c.msyscon ? c.msyscon : "unset") << ", color " << c.color);
    // Both variables are set or unset in every case, so nothing carries over from the one before.
    set_or_unset("TERM", c.term);
    set_or_unset("MSYSCON", c.msyscon);
    FileSink sink;
    {
      // Declared before out, so the console output is destroyed first, while standard output still
      // leads to the sink.
      StdoutRedirect redirect(sink.fd());
      const std::unique_ptr<ConsoleOutput> out = open_console_output();
      EXPECT_EQ(out->is_color_terminal(), c.color_terminal);
      write_colored_word(*out, c.color);
    }
    EXPECT_EQ(sink.contents(), c.bytes);
  }
}

}  // namespace
}  // namespace scenario
