// The README's quick start, word for word: the files its code blocks show
// are written into an empty project, the repository is put where its
// CMakeLists.txt adds the runner from, and its commands run one by one in a
// shell, as a newcomer would paste them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = PROJECT_SOURCE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The quick start section: from its heading to the next one of its level.
std::string quick_start_section(const std::string& readme) {
  const std::size_t start = readme.find("\n## Quick start");
  if (start == std::string::npos) return {};
  const std::size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The indented code blocks of a Markdown text, their indentation removed
// and each ending with one line feed.
std::vector<std::string> code_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::istringstream lines(text);
  std::string line, block, blank_run;
  bool in_block = false;
  auto close = [&] {
    if (in_block) blocks.push_back(block);
    block.clear();
    blank_run.clear();
    in_block = false;
  };
  while (std::getline(lines, line)) {
    if (line.rfind("    ", 0) == 0) {
      block += blank_run + line.substr(4) + "\n";
      blank_run.clear();
      in_block = true;
    } else if (line.empty() && in_block) {
      blank_run += "\n";  // a blank line inside a block, unless the block ends here
    } else {
      close();
    }
  }
  close();
  return blocks;
}

std::string first_line(const std::string& block) { return block.substr(0, block.find('\n')); }

std::vector<std::string> lines_of(const std::string& block) {
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string dir_of(const std::string& path) { return fs::path(path).parent_path().string(); }

TEST(QuickStart, TheReadmesStepsBuildAndPassTheirOwnScenarios) {
  const auto blocks = code_blocks(quick_start_section(read_file(kSourceDir + "/README.md")));
  ASSERT_FALSE(blocks.empty()) << "README.md has no quick start with code blocks";

  // A block that opens with a comment naming a file is that file; the block
  // of commands starts with cmake; the output shown starts with "running".
  const fs::path project = e2e::temp_dir() + "/quick-start";
  const std::regex named_file("^(?:#|//) ([A-Za-z0-9_./-]+)$");
  std::vector<std::string> written, commands;
  std::string shown_output;
  for (const std::string& block : blocks) {
    std::smatch m;
    const std::string head = first_line(block);
    if (std::regex_match(head, m, named_file)) {
      fs::create_directories((project / m[1].str()).parent_path());
      std::ofstream(project / m[1].str(), std::ios::binary) << block;
      written.push_back(m[1]);
    } else if (head.rfind("cmake ", 0) == 0 && commands.empty()) {
      commands = lines_of(block);
    } else if (head.rfind("running ", 0) == 0 && shown_output.empty()) {
      shown_output = block;
    }
  }
  ASSERT_EQ(written, (std::vector<std::string>{"CMakeLists.txt", "tests/sums.cpp"}));
  ASSERT_FALSE(commands.empty()) << "no block of commands";
  ASSERT_FALSE(shown_output.empty()) << "no output shown";

  // The repository where the CMakeLists.txt adds the runner from.
  std::smatch added;
  const std::string cmake_lists = read_file(project / "CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake_lists, added, std::regex("add_subdirectory\\(([^)]+)/runner\\)")))
      << cmake_lists;
  fs::create_directories((project / added[1].str()).parent_path());
  fs::create_directory_symlink(kSourceDir, project / added[1].str());

  // This build's cmake, ctest and compiler; nproc (which honours
  // OMP_NUM_THREADS) answers what CTest gave this test.
  const std::map<std::string, std::string> env{
      {"PATH", dir_of(CMAKE_COMMAND_PATH) + ":" + dir_of(CTEST_COMMAND_PATH) + ":" + std::getenv("PATH")},
      {"CXX", CXX_COMPILER},
      {"OMP_NUM_THREADS", "4"}};
  std::map<std::string, e2e::RunResult> results;
  for (const std::string& command : commands) {
    const auto r = e2e::run({.program = "/bin/sh",
                             .args = {"-c", "cd \"$0\" && " + command, project.string()},
                             .env = env,
                             .timeout_seconds = 600});
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    results[command] = r;
  }

  // The program's own run prints what the README shows, between the blank
  // lines that open and close every report; on several workers the result
  // lines come in the order the scenarios end.
  ASSERT_TRUE(results.count("build/sums")) << "the commands do not run build/sums";
  const auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines = lines_of(e2e::mask_times(text));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::string& printed = results["build/sums"].out;
  EXPECT_EQ(sorted_lines(printed), sorted_lines("\n" + shown_output + "\n")) << printed;
  EXPECT_TRUE(printed.starts_with("\nrunning 2 tests\n")) << printed;
  ASSERT_TRUE(results.count("ctest --test-dir build")) << "the commands do not run ctest";
  EXPECT_NE(results["ctest --test-dir build"].out.find("100% tests passed, 0 tests failed out of 2"),
            std::string::npos)
      << results["ctest --test-dir build"].out;
}

}  // namespace
