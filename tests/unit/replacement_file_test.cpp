// A file that replaces another only when committed: until then the path
// keeps its previous contents, and nothing of the new file is left behind
// when it is dropped.

#include "core/replacement_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/fd_write.hpp"
#include "process/report_temporary.hpp"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so that entries() shows exactly what the code under
// test left there, stray temporaries included.
class ReplacementFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "replacement-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer, and folder_ can be set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Reads raw bytes. A file that cannot be opened reads as an empty string, so a missing file
  // shows up as a mismatch and not as an error.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The unnamed stream is destroyed at the end of the statement, which closes the file, so the
  // text can be read back as soon as this returns.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Directory order is unspecified, so the names are sorted before they are compared with a
  // literal list. Names with a leading dot are included, which is how a leftover temporary gets
  // noticed.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(ReplacementFileTest, ThePathKeepsItsPreviousContentsUntilTheCommit) {
  const fs::path path = folder_ / "report.xml";
  write(path, "previous");
  auto file = ReplacementFile::create(path.string());
  ASSERT_TRUE(file.ok());
  // write_to_fd and commit return an error if there is one, so EXPECT_FALSE means success.
  EXPECT_FALSE(write_to_fd(file.value()->fd(), "new document"));
  EXPECT_EQ(read(path), "previous");
  EXPECT_FALSE(file.value()->commit());
  EXPECT_EQ(read(path), "new document");
  EXPECT_FALSE(file.value()->commit()) << "a second commit does nothing";
  // Destroying a committed file must not undo it: clean-up is only for a file dropped before its
  // commit.
  file.value().reset();
  EXPECT_EQ(read(path), "new document");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(ReplacementFileTest, ADroppedFileLeavesThePreviousOneAndNothingElse) {
  // Both starts matter: with no previous file, the dropped one must not leave even an empty
  // report.xml.
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "previous file" : "no previous file");
    const fs::path path = folder_ / "report.xml";
    fs::remove(path);
    if (existed) write(path, "previous");
    {
      // The inner block ends without a commit, so the destructor runs at its closing brace and the
      // checks below see the folder after clean-up.
      auto file = ReplacementFile::create(path.string());
      ASSERT_TRUE(file.ok());
      EXPECT_FALSE(write_to_fd(file.value()->fd(), "half a docu"));
    }
    EXPECT_EQ(fs::exists(path), existed);
    if (existed) {
      EXPECT_EQ(read(path), "previous");
    }
    EXPECT_EQ(entries(), existed ? std::vector<std::string>{"report.xml"} : std::vector<std::string>{});
  }
}

TEST_F(ReplacementFileTest, ASymbolicLinkStaysALinkToTheReplacedFile) {
  // The target sits in a different folder from the link. A rename onto the link's own path would
  // turn the link into a plain file and leave the target with its old text.
  fs::create_directory(folder_ / "real");
  const fs::path target = folder_ / "real" / "report.xml";
  const fs::path link = folder_ / "report.xml";
  write(target, "previous");
  fs::create_symlink(target, link);
  auto file = ReplacementFile::create(link.string());
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(write_to_fd(file.value()->fd(), "new document"));
  EXPECT_FALSE(file.value()->commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "new document");
}

TEST_F(ReplacementFileTest, ADeviceIsWrittenInPlace) {
  auto file = ReplacementFile::create("/dev/null");
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(write_to_fd(file.value()->fd(), "discarded"));
  EXPECT_FALSE(file.value()->commit());
  // A rename onto /dev/null would put a regular file where the device was, so the node's type is
  // checked after the commit.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(ReplacementFileTest, AMissingFolderIsTheOpenError) {
  // The error comes from create itself, before there is an object to write to or commit.
  const auto file = ReplacementFile::create((folder_ / "missing" / "report.xml").string());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().os_code, ENOENT);
}

// Until the commit the folder holds nothing new where the file system has
// files without a name; else a hidden name with twelve random letters and
// digits, another for every file, that nothing about the run predicts.
TEST_F(ReplacementFileTest, TheTemporaryHasNoNameOrOneNoOtherUserCanGuess) {
  const fs::path path = folder_ / "report.xml";
  write(path, "previous");
  // Asks the file system under the test folder whether it takes O_TMPFILE. Where it does not, open
  // fails and the unnamed part is skipped; the named part below runs either way.
  const int probe = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    auto unnamed = ReplacementFile::create(path.string());
    ASSERT_TRUE(unnamed.ok());
    EXPECT_STREQ(unnamed.value()->temporary_name(), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
    EXPECT_FALSE(write_to_fd(unnamed.value()->fd(), "unnamed"));
    EXPECT_FALSE(unnamed.value()->commit());
    EXPECT_EQ(read(path), "unnamed");
    EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  }
  // For report.xml this is a dot, the name, a dot, twelve characters and .tmp: 1 + 10 + 1 + 12 + 4
  // = 28 characters.
  const std::regex hidden(R"(\.report\.xml\.[A-Za-z0-9]{12}\.tmp)");
  // Named asks for a visible temporary even where unnamed files work. Both files are open at once
  // for the same path, so their names must differ.
  auto first = ReplacementFile::create(path.string(), ReplacementFile::Temporary::Named);
  auto second = ReplacementFile::create(path.string(), ReplacementFile::Temporary::Named);
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string first_name = first.value()->temporary_name();
  const std::string second_name = second.value()->temporary_name();
  EXPECT_TRUE(std::regex_match(first_name, hidden)) << first_name;
  EXPECT_TRUE(std::regex_match(second_name, hidden)) << second_name;
  EXPECT_NE(first_name, second_name);
  // The random parts can sort either way, hence min and max. Both names start with a dot, which
  // sorts before the r of report.xml.
  EXPECT_EQ(entries(), (std::vector<std::string>{std::min(first_name, second_name), std::max(first_name, second_name),
                                                 "report.xml"}));
  EXPECT_FALSE(write_to_fd(second.value()->fd(), "named"));
  EXPECT_FALSE(second.value()->commit());
  EXPECT_STREQ(second.value()->temporary_name(), "");
  // Dropping the uncommitted first file must remove its own temporary and leave the text that
  // second has put in place.
  first.value().reset();
  EXPECT_EQ(read(path), "named");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

// The hidden name keeps as much of a long name as the folder's limit allows.
TEST_F(ReplacementFileTest, ANameAtTheLimitGetsAShorterTemporaryName) {
  // 255 bytes is the usual limit for one name on Linux, so the added parts must take their room
  // from the name itself.
  const fs::path path = folder_ / std::string(255, 'n');
  for (const auto kind : {ReplacementFile::Temporary::Named, ReplacementFile::Temporary::UnnamedWherePossible}) {
    auto file = ReplacementFile::create(path.string(), kind);
    ASSERT_TRUE(file.ok()) << file.error().describe();
    if (kind == ReplacementFile::Temporary::Named) {
      const std::string name = file.value()->temporary_name();
      // The two dots, the twelve random characters and .tmp take 1 + 1 + 12 + 4 = 18 bytes, which
      // leaves 255 - 18 = 237 for the n's.
      EXPECT_EQ(name.size(), 255u);
      // Searching backwards from position 0 can match only at the start, so this is a prefix
      // check.
      EXPECT_EQ(name.rfind("." + std::string(237, 'n') + ".", 0), 0u) << name;
    }
    EXPECT_FALSE(write_to_fd(file.value()->fd(), "long"));
    EXPECT_FALSE(file.value()->commit());
    EXPECT_EQ(read(path), "long");
    EXPECT_EQ(entries(), std::vector<std::string>{std::string(255, 'n')});
  }
}

// An ending that runs no destructor (a crash, a refused exit, a second stop
// signal) removes the named temporary by the name kept at its start, and
// only while it is not committed.
TEST_F(ReplacementFileTest, AnAbnormalEndingRemovesTheNamedTemporaryAndKeepsThePreviousFile) {
  write(folder_ / "report.xml", "the previous run\n");
  auto file = ReplacementFile::create((folder_ / "report.xml").string(), ReplacementFile::Temporary::Named);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(entries().size(), 2u);
  // The ending is played by calling the removal directly while file is still alive, which keeps
  // the folder descriptor handed over here open through both removals.
  remove_at_abnormal_end(file.value()->folder_fd(), file.value()->temporary_name());
  remove_report_temporary();
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  EXPECT_EQ(read(folder_ / "report.xml"), "the previous run\n");
  remove_report_temporary();  // a second ending has nothing left to remove
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(ReplacementFileTest, AfterTheCommitAnAbnormalEndingRemovesNothing) {
  auto file = ReplacementFile::create((folder_ / "report.xml").string(), ReplacementFile::Temporary::Named);
  ASSERT_TRUE(file.ok());
  // The name is empty once the file is committed, so it is copied while it can still be read.
  const std::string temporary = file.value()->temporary_name();
  remove_at_abnormal_end(file.value()->folder_fd(), temporary.c_str());
  ASSERT_FALSE(file.value()->commit());
  // Forgetting follows the successful commit. From here on the removal has no name to act on, even
  // if a file with that name turns up again.
  forget_report_temporary();
  // Someone else's file under the old name is not touched.
  write(folder_ / temporary, "another file\n");
  remove_report_temporary();
  // The two entries are the committed report.xml and the other file under the old temporary name.
  EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
}  // namespace scenario
