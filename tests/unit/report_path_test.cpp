// Resolving a report path one component at a time gives the folder and name
// the kernel would reach, or the error opening the path would give.

#include "core/report_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/file_identity.hpp"

namespace scenario {
namespace {

namespace fs = std::filesystem;

class ReportPathTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "report-path-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "a" / "b");
    std::ofstream(root_ / "a" / "file") << "x";
    fs::create_symlink("b", root_ / "a" / "to_b");                      // relative, to a folder
    fs::create_symlink(root_ / "a" / "file", root_ / "a" / "to_file");  // absolute, to a file
    fs::create_symlink("missing", root_ / "a" / "dangling");
    fs::create_symlink("loop", root_ / "a" / "loop");
    fs::create_symlink("../file", root_ / "a" / "b" / "up");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The folder and name a path resolves to, as a path.
  static fs::path reached(const ReportPath& at) {
    return fs::read_symlink("/proc/self/fd/" + std::to_string(at.folder.get())) / at.name;
  }

  fs::path root_;
};

TEST_F(ReportPathTest, ReachesTheFileTheKernelWould) {
  struct Case {
    const char* path;  // under the root
    const char* file;  // what it reaches, under the root
    bool exists;
  };
  const Case cases[] = {
      {"a/file", "a/file", true},
      {"a//./file", "a/file", true},
      {"a/b/../file", "a/file", true},
      {"a/to_b/new", "a/b/new", false},
      {"a/to_file", "a/file", true},
      {"a/b/up", "a/file", true},
      {"a/dangling", "a/missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto at = resolve_report_path((root_ / c.path).string());
    ASSERT_TRUE(at.ok()) << at.error().describe();
    EXPECT_EQ(reached(at.value()), root_ / c.file);
    EXPECT_EQ(at.value().existing.has_value(), c.exists);
    EXPECT_FALSE(at.value().kernel_link);
  }
}

TEST_F(ReportPathTest, ARelativePathStartsFromTheWorkingFolderOfTheCall) {
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "a");
  auto at = resolve_report_path("to_b/report.xml");
  fs::current_path("/");
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(reached(at.value()), root_ / "a" / "b" / "report.xml");
  fs::current_path(before);
}

TEST_F(ReportPathTest, FailsAsOpeningThePathWould) {
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"missing/report.xml", ENOENT},
      {"a/file/report.xml", ENOTDIR},
      {"a/loop", ELOOP},
      {"a", EISDIR},
      {"a/b/", EISDIR},
      {"a/to_b", EISDIR},
      {"a/b/..", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto at = resolve_report_path((root_ / c.path).string());
    const IoResult<int> fd = at.ok() ? open_in_place(at.value(), 0) : IoResult<int>(at.error());
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().os_code, c.error) << fd.error().describe();
  }
  EXPECT_EQ(resolve_report_path("").error().os_code, ENOENT);
}

// /dev/stdout leads to /proc/self/fd/1, which names an open file: the kernel
// follows it when the file is opened.
TEST_F(ReportPathTest, ADescriptorsNameIsLeftToTheKernel) {
  auto at = resolve_report_path("/dev/stdout");
  ASSERT_TRUE(at.ok()) << at.error().describe();
  EXPECT_TRUE(at.value().kernel_link);
  EXPECT_EQ(at.value().name, "1");
  IoResult<int> fd = open_in_place(at.value(), 0);
  ASSERT_TRUE(fd.ok()) << fd.error().describe();
  ::close(fd.value());
}

// A name that turned into a link after the path was resolved is not followed.
TEST_F(ReportPathTest, OpeningInPlaceFollowsNoLinkThatAppearedSince) {
  auto at = resolve_report_path((root_ / "a" / "later").string());
  ASSERT_TRUE(at.ok());
  fs::create_symlink(root_ / "a" / "file", root_ / "a" / "later");
  const IoResult<int> fd = open_in_place(at.value(), O_TRUNC);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().os_code, ELOOP);
  EXPECT_EQ(fs::file_size(root_ / "a" / "file"), 1u);
}

// A descriptor whose number a file of someone else's took (closed behind
// the holder's back, then reused) is no longer the holder's: neither intact
// nor closed. For a file without a name that is so even when the new file
// gets the freed inode's number.
TEST_F(ReportPathTest, ADescriptorWhoseNumberAnotherFileTookIsNotClosed) {
  const std::string other = (root_ / "other").string();
  struct Case {
    std::string label;
    int (*open_first)(const fs::path& folder);
  };
  const std::vector<Case> cases = {
      {"a named file",
       [](const fs::path& folder) { return ::open((folder / "a" / "file").c_str(), O_WRONLY | O_CLOEXEC); }},
      {"a file without a name",
       [](const fs::path& folder) { return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int first = c.open_first(root_);
    ASSERT_GE(first, 0) << std::strerror(errno);
    int taken = -1;
    {
      const FileDescriptor held(first);
      const std::optional<FileIdentity> before = FileIdentity::of(first);
      EXPECT_TRUE(held.intact());
      ::close(first);
      taken = ::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(taken, first);
      if (FileIdentity::of(taken) == before) {
        ::close(taken);
        GTEST_SKIP() << "this file system gives a reused inode neither a generation nor a birth time of its own";
      }
      EXPECT_FALSE(held.intact());
    }
    EXPECT_NE(::fcntl(taken, F_GETFD), -1) << "the holder closed the other file";
    ::close(taken);
    fs::remove(other);
  }
}

}  // namespace
}  // namespace scenario
