// A scenario program run the way a build system runs a sharded test: one
// process per shard, told its shard, its status file and its XML output
// file through the environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "junit_validation.hpp"
#include "process.hpp"

namespace {

using e2e::find_program;

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Kept in the order in which the program lists its scenarios: the unsharded listing is compared
// with it element by element, and its size gives the filtered-out counts.
const Names kAll = {"apple", "banana", "cherry", "date", "elder", "fig", "grape", "honeydew", "kiwi", "lemon"};

// A file that can't be opened reads as an empty string, so a missing XML file shows up in the
// comparisons that follow instead of stopping the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every match of the pattern's first group, in order.
Names captures(const std::string& text, const std::string& pattern) {
  Names found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// The index is passed on unchecked, so a test can ask for shard 3 of 3; the two shard variables
// replace any of the same name in env.
e2e::RunResult run_shard(int index, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  env["TEST_TOTAL_SHARDS"] = "3";
  env["TEST_SHARD_INDEX"] = std::to_string(index);
  return e2e::run({.program = e2e::fixture_program("fixture_shard_fruits"), .args = std::move(args), .env = env});
}

struct ShardExpectation {
  Names names;
  int status;
};

// Round robin over the registry order: apple is 0, lemon 9.
const ShardExpectation kShards[] = {
    {{"apple", "date", "grape", "lemon"}, 0},
    {{"banana", "elder", "honeydew"}, 0},
    {{"cherry", "fig", "kiwi"}, 101},
};

TEST(ShardingE2e, EachShardRunsItsShareAndTheSharesMakeTheWhole) {
  const std::string dir = e2e::temp_dir();
  // A multiset, because a scenario run by two shards must show as a duplicate; a set would hide
  // it.
  std::multiset<std::string> union_of_runs;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index));
    const ShardExpectation& expected = kShards[index];
    const std::string status_file = dir + "/status-" + std::to_string(index);
    const std::string xml_file = dir + "/shard-" + std::to_string(index) + ".xml";
    // One worker makes the result lines come in registry order, which the comparison of ran with
    // the expected names relies on.
    const auto r = run_shard(index, {"--test-threads", "1"},
                             {{"TEST_SHARD_STATUS_FILE", status_file}, {"XML_OUTPUT_FILE", xml_file}});

    EXPECT_EQ(r.status, expected.status) << r.out << r.err;
    // The leading line feed ties the match to the start of a line, and the match stops before that
    // line's end, leaving the next line its own line feed to match.
    const Names ran = captures(r.out, "\ntest ([a-z]+) \\.\\.\\. ");
    EXPECT_EQ(ran, expected.names) << r.out;
    union_of_runs.insert(ran.begin(), ran.end());
    const std::size_t n = expected.names.size();
    EXPECT_NE(r.out.find("\nrunning " + std::to_string(n) + " tests\n"), std::string::npos) << r.out;
    // Scenarios of the other shards count as filtered out: 10 - 4 = 6 for shard 0 and 10 - 3 = 7
    // for the other two.
    EXPECT_NE(r.out.find(" measured; " + std::to_string(kAll.size() - n) + " filtered out; "), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(status_file));

    // The console report is the pretty one; the file holds the JUnit document.
    EXPECT_EQ(r.out.find("<?xml"), std::string::npos);
    const std::string document = read_file(xml_file);
    Names in_document = captures(document, "<testcase classname=\"integration\" name=\"([a-z]+)\"");
    Names run_not_ignored = expected.names;
    std::erase(run_not_ignored, "fig");  // an ignored scenario is only counted as skipped
    EXPECT_EQ(in_document, run_not_ignored) << document;
    // The count still includes the ignored fig: shard 2 has the testcases cherry and kiwi but says
    // tests="3".
    EXPECT_NE(document.find(" tests=\"" + std::to_string(n) + "\""), std::string::npos) << document;
  }
  EXPECT_EQ(union_of_runs, std::multiset<std::string>(kAll.begin(), kAll.end()));
}

TEST(ShardingE2e, XmlOutputFilesAreValidJunitDocuments) {
  const auto xmllint = find_program("xmllint");
  if (!xmllint) GTEST_SKIP() << "xmllint is not installed";
  const std::string dir = e2e::temp_dir();
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index));
    const std::string xml_file = dir + "/shard-" + std::to_string(index) + ".xml";
    (void)run_shard(index, {}, {{"XML_OUTPUT_FILE", xml_file}});
    SCOPED_TRACE(read_file(xml_file));
    e2e::expect_valid_junit_file(xml_file);
  }
}

TEST(ShardingE2e, ListingAShardListsWhatTheShardRuns) {
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index));
    const auto r = run_shard(index, {"--list", "--format", "terse"});
    // Status 0 even for shard 2, whose run ends with 101, because listing runs no scenario.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(captures(r.out, "([a-z]+): test\n"), kShards[index].names);
  }
}

TEST(ShardingE2e, OneVariableAloneShardsNothing) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_shard_fruits"),
                           .args = {"--list", "--format", "terse"},
                           .env = {{"TEST_SHARD_INDEX", "1"}}});
  EXPECT_EQ(captures(r.out, "([a-z]+): test\n"), kAll);
}

TEST(ShardingE2e, AnIndexOutsideTheShardsEndsTheProgramBeforeAnyOutput) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
    // Valid indexes are 0 to 2, so 3 is the first one out of range.
    const auto r = run_shard(3, args);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS (3)."), std::string::npos)
        << r.err;
  }
}

}  // namespace
