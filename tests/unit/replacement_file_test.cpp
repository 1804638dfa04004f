// A file that replaces another only when committed: until then the path
// keeps its previous contents, and nothing of the new file is left behind
// when it is dropped.

#include "core/replacement_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fd_write.hpp"

namespace scenario {
namespace {

namespace fs = std::filesystem;

class ReplacementFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "replacement-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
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
  EXPECT_FALSE(write_to_fd(file.value()->fd(), "new document"));
  EXPECT_EQ(read(path), "previous");
  EXPECT_FALSE(file.value()->commit());
  EXPECT_EQ(read(path), "new document");
  EXPECT_FALSE(file.value()->commit()) << "a second commit does nothing";
  file.value().reset();
  EXPECT_EQ(read(path), "new document");
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(ReplacementFileTest, ADroppedFileLeavesThePreviousOneAndNothingElse) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "previous file" : "no previous file");
    const fs::path path = folder_ / "report.xml";
    fs::remove(path);
    if (existed) write(path, "previous");
    {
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
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(ReplacementFileTest, AMissingFolderIsTheOpenError) {
  const auto file = ReplacementFile::create((folder_ / "missing" / "report.xml").string());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().os_code, ENOENT);
}

}  // namespace
}  // namespace scenario
