// The variables Bazel's test runner sets besides the shard ones, given to a
// real scenario program by hand: the --test_filter names, the premature-exit
// mark, the JSON stream among the undeclared outputs and the warnings file.
// tests/bazel/bazel_test.py checks the same under a real `bazel test`.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The order is alphabetical, the same order the runner lists and runs them in, so a name's
// position also decides its shard: kiwi is at index 8, which is shard 2 of 3.
const Names kFruits = {"apple", "banana", "cherry", "date", "elder", "fig", "grape", "honeydew", "kiwi", "lemon"};

// Binary mode keeps the bytes as written, for exact comparison. A file that can't be opened gives
// an empty string rather than an exception, so the comparison in the calling test is what fails.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because a directory iterator promises no order. Only the last path component is kept, so
// callers compare bare file names.
Names files_in(const std::string& dir) {
  Names names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Picks the names out of lines such as `kiwi: test`, in listing order. The pattern takes lowercase
// letters only, which is enough for the fruits; from a name with an underscore it would return
// just the last part.
Names listed(const std::string& terse_listing) {
  Names names;
  // A named object, because the iterators keep a pointer to the expression while the loop runs.
  const std::regex line("([a-z]+): test\n");
  for (auto it = std::sregex_iterator(terse_listing.begin(), terse_listing.end(), line); it != std::sregex_iterator();
       ++it)
    names.push_back((*it)[1]);
  return names;
}

// The JSON stream's one varying number.
std::string mask_exec_time(const std::string& text) {
  // The character class covers exponents too, so 0.0012 and 1.2e-05 both become {t}.
  return std::regex_replace(text, std::regex("\"exec_time\": [0-9.e+-]+"), "\"exec_time\": {t}");
}

e2e::RunResult fruits(std::vector<std::string> args, std::map<std::string, std::string> env) {
  return e2e::run({.program = e2e::fixture_program("fixture_shard_fruits"), .args = std::move(args), .env = env});
}

// The shard variables default to none, so that only the sharded row has to spell them out.
struct TestOnlyCase {
  std::string label;
  std::string value;
  std::vector<std::string> args;
  Names expected;
  std::map<std::string, std::string> shard = {};
};

TEST(TestOnlyFilter, NamesFilterAsIfOnTheCommandLine) {
  const std::vector<TestOnlyCase> cases = {
      {"one name", "banana", {}, {"banana"}},
      {"names separated by commas", "kiwi,banana", {}, {"banana", "kiwi"}},
      {"substrings, as filters are", "an", {}, {"banana"}},
      {"with --exact, whole names", "an,fig", {"--exact"}, {"fig"}},
      {"beside the command line's own filters", "banana", {"cherry"}, {"banana", "cherry"}},
      {"empty pieces left out", ",date,", {}, {"date"}},
      {"only commas: no filter", ",", {}, kFruits},
      {"empty: no filter", "", {}, kFruits},
      // apple, banana, date and grape are numbered 0 to 3 after selection.
      {"then sharded", "a", {}, {"banana", "grape"}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}}},
  };
  for (const TestOnlyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A listing runs nothing, so kiwi's failure can't disturb the expected status 0, and the terse
    // form gives one easily parsed line per selected name.
    std::vector<std::string> args = {"--list", "--format", "terse"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = c.shard;
    // Added to a copy of the row's shard variables, so the filter and the sharding act together:
    // "a" selects apple, banana, date and grape, and shard 1 of 2 keeps positions 1 and 3, banana
    // and grape.
    env["TESTBRIDGE_TEST_ONLY"] = c.value;
    const auto r = fruits(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed(r.out), c.expected) << r.out;
  }
}

TEST(TestOnlyFilter, ARunRunsOnlyTheNamedScenarios) {
  const auto r = fruits({}, {{"TESTBRIDGE_TEST_ONLY", "kiwi,lemon"}});
  EXPECT_EQ(r.status, 101) << "kiwi fails";
  EXPECT_NE(r.out.find("\nrunning 2 tests\n"), std::string::npos) << r.out;
  // Scenarios left out by the variable count as filtered out, just as with a command-line filter:
  // 10 fruits less the 2 named gives 8.
  EXPECT_NE(r.out.find("1 passed; 1 failed; 0 ignored; 0 measured; 8 filtered out;"), std::string::npos) << r.out;
}

// A status of 0 or more is compared as it is. The negative values are markers for the test loop:
// -1 expects death by SIGTERM, and -2 leaves the status unchecked.
struct EndingCase {
  std::string scenario;
  bool mark_stays;
  int status;  // -1: ended by SIGTERM
};

TEST(PrematureExitMark, ExistsWhileTheRunRunsAndStaysOnlyWhenItDoesNotEndNormally) {
  const std::vector<EndingCase> cases = {
      {"sees_its_premature_exit_mark", false, 0},
      {"fails", false, 101},
      {"vanishes", true, -2},  // whatever its status, the mark shows it
      {"waits_for_a_stop", true, -1},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string mark = e2e::temp_dir() + "/premature";
    e2e::RunSpec launch{.program = e2e::fixture_program("fixture_bazel_protocol"),
                        .args = {"--exact", c.scenario},
                        .env = {{"TEST_PREMATURE_EXIT_FILE", mark}}};
    // The signal waits for one ready line, so that it reaches a scenario already under way and not
    // a program still starting up.
    if (c.status == -1) launch.signals = {{.signal = SIGTERM, .after_ready_lines = 1}};
    const auto r = e2e::run(launch);
    if (c.status == -1) {
      EXPECT_EQ(r.signal, SIGTERM);
    } else if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
    // Checked for every ending, also where the status is not: a mark left behind is how the caller
    // learns that the run was cut short.
    EXPECT_EQ(fs::exists(mark), c.mark_stays);
  }
}

// The scenario changes the working folder in the middle of the run. If the runner resolved the
// relative path again at the end, it would look below the new folder, miss the mark and leave it
// behind.
TEST(PrematureExitMark, ARelativePathIsTheOneTheRunStartedWith) {
  const std::string mark = e2e::temp_dir() + "/premature";
  // Deep, so that the relative path leads nowhere from there.
  const std::string elsewhere = e2e::temp_dir() + "/a/b/c/d/e/f";
  fs::create_directories(elsewhere);
  // The path is made relative to this test's own working folder, so it names the right file only
  // while the launched program starts in that folder too.
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_bazel_protocol"),
                           .args = {"changes_its_folder"},
                           .env = {{"TEST_PREMATURE_EXIT_FILE", fs::relative(mark).string()},
                                   {"FIXTURE_CHDIR_TO", elsewhere}}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(mark));
}

TEST(PrematureExitMark, AListingMakesNone) {
  const std::string mark = e2e::temp_dir() + "/premature";
  const auto r = fruits({"--list"}, {{"TEST_PREMATURE_EXIT_FILE", mark}});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(mark));
}

TEST(UndeclaredOutputs, HoldTheRunsJsonStreamAndTheConsoleIsUnchanged) {
  const std::string dir = e2e::temp_dir();
  // One thread keeps the order of results the same in all three runs, without which the texts
  // could not be compared.
  const auto plain = fruits({"--test-threads", "1"}, {});
  const auto with_outputs = fruits({"--test-threads", "1"}, {{"TEST_UNDECLARED_OUTPUTS_DIR", dir}});
  // The reference stream has to be unlocked with the bootstrap variable and `-Z unstable-options`.
  // The run that fills the outputs folder is given neither, so its file must not depend on that
  // gate.
  const auto json = fruits({"--test-threads", "1", "--format", "json", "-Z", "unstable-options"},
                           {{"SCENARIO_BOOTSTRAP", "1"}});

  EXPECT_EQ(with_outputs.status, 101);
  EXPECT_EQ(e2e::mask_thread_ids(e2e::mask_times(with_outputs.out)), e2e::mask_thread_ids(e2e::mask_times(plain.out)));
  EXPECT_EQ(with_outputs.err, plain.err);
  // An assertion that stops the test, since reading the stream makes sense only if this one file
  // is there.
  ASSERT_EQ(files_in(dir), Names{"scenarios.jsonl"});
  EXPECT_EQ(e2e::mask_thread_ids(mask_exec_time(read_file(dir + "/scenarios.jsonl"))),
            e2e::mask_thread_ids(mask_exec_time(json.out)));
}

TEST(UndeclaredOutputs, EachShardWritesAFileNamedAfterItsIndex) {
  const std::string dir = e2e::temp_dir();
  // Both shards write into the same folder, so a shared file name would let the second run spoil
  // the first one's stream. The loop variable is a string, which makes the comparison with "2" one
  // of text.
  for (const std::string index : {"0", "2"}) {
    const auto r =
        fruits({}, {{"TEST_UNDECLARED_OUTPUTS_DIR", dir}, {"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", index}});
    EXPECT_EQ(r.status, index == "2" ? 101 : 0) << "kiwi, in shard 2, fails";
  }
  ASSERT_EQ(files_in(dir), (Names{"scenarios.shard-0.jsonl", "scenarios.shard-2.jsonl"}));
  const std::string shard_2 = read_file(dir + "/scenarios.shard-2.jsonl");
  for (const std::string name : {"cherry", "kiwi"})
    EXPECT_NE(shard_2.find("{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }"),
              std::string::npos)
        << shard_2;
  // Apple has index 0 and so belongs to shard 0; its absence shows that a shard's file holds only
  // its own scenarios.
  EXPECT_EQ(shard_2.find("\"apple\""), std::string::npos) << shard_2;
}

TEST(UndeclaredOutputs, AMissingFolderEndsTheRunBeforeAnyScenario) {
  // The folder is not created on the runner's side: the run ends with an error instead of going on
  // without its stream.
  const auto r = fruits({}, {{"TEST_UNDECLARED_OUTPUTS_DIR", e2e::temp_dir() + "/missing"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out.find("test apple"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
}

TEST(WarningsFile, TheDeprecationWarningGoesThereTooAsALine) {
  const std::string file = e2e::temp_dir() + "/warnings";
  // The temporary stream is closed at the end of this statement, so the earlier line is on disk
  // before the program starts. It is there to show that the runner appends and does not truncate.
  std::ofstream(file) << "an earlier warning\n";
  // The same command without the variable gives the standard error to compare with.
  const auto plain = fruits({"--logfile", "/dev/null", "apple"}, {});
  const auto r = fruits({"--logfile", "/dev/null", "apple"}, {{"TEST_WARNINGS_OUTPUT_FILE", file}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, plain.err) << "standard error is unchanged";
  EXPECT_EQ(read_file(file), "an earlier warning\nwarning: `--logfile` is deprecated\n");
}

TEST(WarningsFile, NoWarningWritesNothingAndAnUnwritableFileFailsNothing) {
  const std::string dir = e2e::temp_dir();
  const auto quiet = fruits({"apple"}, {{"TEST_WARNINGS_OUTPUT_FILE", dir + "/warnings"}});
  EXPECT_EQ(quiet.status, 0);
  // The file is not even created when there is nothing to warn about.
  EXPECT_FALSE(fs::exists(dir + "/warnings"));
  // The parent folder does not exist, so the file can't be opened. Unlike a missing outputs
  // folder, this must not change the result of the run.
  const auto unwritable =
      fruits({"--logfile", "/dev/null", "apple"}, {{"TEST_WARNINGS_OUTPUT_FILE", dir + "/missing/warnings"}});
  EXPECT_EQ(unwritable.status, 0) << unwritable.err;
  EXPECT_NE(unwritable.out.find("test result: ok. 1 passed;"), std::string::npos) << unwritable.out;
}

}  // namespace
