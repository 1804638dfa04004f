// The temporary file a report is written under, as an ending that runs no
// destructor (a crash, a refused exit, a second stop signal) removes it:
// by the name kept at the start, and only while the file is not committed.

#include "process/report_temporary.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/replacement_file.hpp"

namespace scenario {
namespace {

namespace fs = std::filesystem;

class ReportTemporaryTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "report-temporary-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ / "report.xml") << "the previous run\n";
  }
  void TearDown() override {
    forget_report_temporary();
    fs::remove_all(folder_);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

TEST_F(ReportTemporaryTest, AnEndingRemovesTheNamedTemporaryAndKeepsThePreviousFile) {
  auto file = ReplacementFile::create((folder_ / "report.xml").string(), ReplacementFile::Temporary::Named);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(entries().size(), 2u);
  remove_at_abnormal_end(file.value()->folder_fd(), file.value()->temporary_name());
  remove_report_temporary();
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  remove_report_temporary();  // a second ending has nothing left to remove
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(ReportTemporaryTest, AfterTheCommitAnEndingRemovesNothing) {
  auto file = ReplacementFile::create((folder_ / "report.xml").string(), ReplacementFile::Temporary::Named);
  ASSERT_TRUE(file.ok());
  const std::string temporary = file.value()->temporary_name();
  remove_at_abnormal_end(file.value()->folder_fd(), temporary.c_str());
  ASSERT_FALSE(file.value()->commit());
  forget_report_temporary();
  // Someone else's file under the old name is not touched.
  std::ofstream(folder_ / temporary) << "another file\n";
  remove_report_temporary();
  EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
}  // namespace scenario
