// The runner as an outside project adopts it: installed and found with
// find_package, or added with add_subdirectory; its scenarios registered as
// CTest tests by scenario_discover_tests and run by a real ctest.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = PROJECT_SOURCE_DIR;
const std::string kConsumerDir = kSourceDir + "/tests/package/consumer";
const std::string kProgram = "consumer_scenarios";

e2e::RunResult run_tool(const std::string& tool, std::vector<std::string> args, const std::string& dir = {}) {
  if (!dir.empty()) args.insert(args.begin(), {"--test-dir", dir});
  return e2e::run({.program = tool, .args = std::move(args), .timeout_seconds = 600});
}

// Runs cmake and fails the test with its output when it fails.
void cmake(std::vector<std::string> args) {
  const auto r = run_tool(CMAKE_COMMAND_PATH, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

e2e::RunResult ctest(const std::string& build_dir, std::vector<std::string> args) {
  return run_tool(CTEST_COMMAND_PATH, std::move(args), build_dir);
}

// Configures and builds; returns the build's output. A later define of the
// build type overrides the Debug given here.
std::string configure_and_build(const std::string& source, const std::string& build, std::vector<std::string> defines,
                                const std::string& target = {}) {
  std::vector<std::string> configure{"-S", source, "-B", build, "-G", CMAKE_GENERATOR_NAME,
                                     "-DCMAKE_CXX_COMPILER=" CXX_COMPILER, "-DCMAKE_BUILD_TYPE=Debug"};
  configure.insert(configure.end(), defines.begin(), defines.end());
  cmake(configure);
  if (::testing::Test::HasFatalFailure()) return {};
  std::vector<std::string> build_args{"--build", build, "--parallel", "8"};
  if (!target.empty()) build_args.insert(build_args.end(), {"--target", target});
  const auto r = run_tool(CMAKE_COMMAND_PATH, build_args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.out + r.err;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mask(const std::string& out) { return e2e::mask_thread_ids(e2e::mask_times(out)); }

// Installed once per test process, into a prefix that is then moved, so the
// package must not depend on where it was installed.
struct Installed {
  fs::path prefix;
  std::string consumer_build;
  std::string runner_build_output;  // the install step's build, as a user runs it
  bool ok = false;  // the failures are reported by the first test that asked
};

const Installed& installed_consumer() {
  static const Installed installed = [] {
    const fs::path work = e2e::temp_dir();
    const std::string runner_build = (work / "runner-build").string();
    // Built as the README's install step builds it.
    std::string runner_output = configure_and_build(
        kSourceDir, runner_build, {"-DCMAKE_BUILD_TYPE=Release", "-DSCENARIO_BUILD_TESTS=OFF"}, "scenario_runner_main");
    cmake({"--install", runner_build, "--prefix", (work / "staging").string()});
    fs::rename(work / "staging", work / "prefix");
    const std::string consumer_build = (work / "consumer-build").string();
    configure_and_build(kConsumerDir, consumer_build, {"-DCMAKE_PREFIX_PATH=" + (work / "prefix").string()});
    return Installed{work / "prefix", consumer_build, std::move(runner_output), !::testing::Test::HasFailure()};
  }();
  return installed;
}

std::string program_in(const std::string& build_dir) { return build_dir + "/" + kProgram; }

const std::string kSequentialRun =
    "\nrunning 4 tests\n"
    "test adds_up ... ok\n"
    "test rejects_bad_input - should panic ... ok\n"
    "test reports_a_mismatch ... FAILED\n"
    "test slow_path ... ignored, slow\n"
    "\nfailures:\n\n"
    "---- reports_a_mismatch stdout ----\n\n"
    "thread 'reports_a_mismatch' ({tid}) panicked at " +
    kConsumerDir +
    "/consumer_scenarios.cpp:15:32:\n"
    "assertion `left == right` failed: sums differ\n"
    "  left: 4\n"
    " right: 5\n"
    "\n\nfailures:\n    reports_a_mismatch\n"
    "\ntest result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";

TEST(Package, InstallsLibrariesHeadersAndARelocatablePackage) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const fs::path& prefix = installed.prefix;
  for (const char* file : {"lib/libscenario_runner.a", "lib/libscenario_runner_main.a", "include/scenario/declare.hpp",
                           "include/scenario/check.hpp", "include/scenario/entry.hpp",
                           "lib/cmake/ScenarioRunner/ScenarioRunnerConfig.cmake",
                           "lib/cmake/ScenarioRunner/ScenarioRunnerConfigVersion.cmake",
                           "lib/cmake/ScenarioRunner/ScenarioDiscovery.cmake", "lib/pkgconfig/scenario-runner.pc"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  const std::string targets = read_file(prefix / "lib/cmake/ScenarioRunner/ScenarioRunnerTargets.cmake");
  EXPECT_NE(targets.find("INTERFACE_LINK_OPTIONS \"-rdynamic\""), std::string::npos);
  // The terminal-description library is opened at run time, not linked.
  for (const char* file : {"ScenarioRunnerTargets.cmake", "ScenarioRunnerConfig.cmake"}) {
    const std::string text = read_file(prefix / "lib/cmake/ScenarioRunner" / file);
    EXPECT_EQ(text.find("tinfo"), std::string::npos) << file;
    EXPECT_EQ(text.find("ncurses"), std::string::npos) << file;
  }
}

TEST(Package, TheRunnersReleaseBuildIsWarningFree) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  EXPECT_EQ(installed.runner_build_output.find("warning"), std::string::npos) << installed.runner_build_output;
}

// The libraries the program names in its dynamic section (NEEDED).
std::vector<std::string> needed_libraries(const std::string& program) {
  const auto readelf = e2e::find_program("readelf");
  if (!readelf) {
    ADD_FAILURE() << "readelf is not on the PATH";
    return {};
  }
  const auto r = e2e::run({.program = *readelf, .args = {"-d", program}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> needed;
  const std::regex entry("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), entry), end; it != end; ++it) needed.push_back((*it)[1]);
  EXPECT_FALSE(needed.empty()) << r.out;
  return needed;
}

// A consumer's program does not load the terminal-description library at
// its start (no NEEDED entry for it), yet colours its report on a terminal
// whose description names colours: the runner opens the library itself.
void expect_colour_without_linking_tinfo(const std::string& program) {
  for (const std::string& library : needed_libraries(program)) {
    EXPECT_EQ(library.find("tinfo"), std::string::npos) << library;
    EXPECT_EQ(library.find("ncurses"), std::string::npos) << library;
  }
  const auto tic = e2e::find_program("tic");
  if (!tic) return;  // no description to colour by; the colour tests say so
  const std::string dir = e2e::temp_dir();
  std::ofstream(dir + "/colour.ti") << "pkg-eight|eight colours,\n"
                                       "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n";
  ASSERT_EQ(e2e::run({.program = *tic, .args = {"-x", "-o", dir + "/db", dir + "/colour.ti"}}).status, 0);
  const auto r = e2e::run({.program = program,
                           .args = {"--test-threads", "1", "--exact", "adds_up"},
                           .env = {{"TERM", "pkg-eight"}, {"TERMINFO", dir + "/db"}},
                           .stdout_pty = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("test adds_up ... \x1b[32mok\x1b[m\n"), std::string::npos) << testing::PrintToString(r.out);
}

TEST(Package, FoundWithFindPackageTheProgramRunsItsScenarios) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string program = program_in(installed.consumer_build);

  const auto all = e2e::run({.program = program, .args = {"--test-threads", "1"}});
  EXPECT_EQ(all.status, 101);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(mask(all.out), kSequentialRun);

  const auto passing = e2e::run({.program = program, .args = {"-q", "--skip", "mismatch"}});
  EXPECT_EQ(passing.status, 0) << passing.out;
  EXPECT_NE(passing.out.find("test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 1 filtered out"),
            std::string::npos)
      << passing.out;
  expect_colour_without_linking_tinfo(program);
}

TEST(Package, CtestHasOneTestPerScenarioAndTheIgnoredOneDisabled) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string& build = installed.consumer_build;

  const auto listed = ctest(build, {"-N"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const char* line : {"Test #1: adds_up\n", "Test #2: rejects_bad_input\n", "Test #3: reports_a_mismatch\n",
                           "Test #4: slow_path (Disabled)\n", "Total Tests: 4\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << " in\n" << listed.out;

  // PROPERTIES reached every test.
  EXPECT_NE(ctest(build, {"-N", "-L", "^scenario$"}).out.find("Total Tests: 4\n"), std::string::npos);
}

TEST(Package, CtestRunsSelectedScenariosWithTheExtraArguments) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string& build = installed.consumer_build;

  const auto passing = ctest(build, {"-R", "^adds_up$", "-V"});
  EXPECT_EQ(passing.status, 0) << passing.out;
  EXPECT_NE(passing.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out"), std::string::npos)
      << passing.out;
  EXPECT_NE(passing.out.find("1: ---- adds_up stdout ----\n1: adding\n"), std::string::npos) << "--show-output passed";

  const auto failing = ctest(build, {"-R", "mismatch"});
  EXPECT_NE(failing.status, 0);
  EXPECT_NE(failing.out.find("reports_a_mismatch (Failed)"), std::string::npos) << failing.out;
}

TEST(Package, CtestJunitOutputHasEveryScenarioWithItsStatus) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string& build = installed.consumer_build;
  const std::string junit = build + "/ctest-junit.xml";

  const auto r = ctest(build, {"--output-junit", junit});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("slow_path ........................***Not Run (Disabled)"), std::string::npos) << r.out;
  const std::string doc = read_file(junit);
  for (const char* element : {"<testcase name=\"adds_up\" classname=\"adds_up\"",
                              "<testcase name=\"rejects_bad_input\" classname=\"rejects_bad_input\"",
                              "<testcase name=\"reports_a_mismatch\" classname=\"reports_a_mismatch\"",
                              "<testcase name=\"slow_path\" classname=\"slow_path\" time=\"0\" status=\"disabled\">"})
    EXPECT_NE(doc.find(element), std::string::npos) << element << " in\n" << doc;
  EXPECT_NE(doc.find("tests=\"4\"\n\tfailures=\"1\"\n\tdisabled=\"1\""), std::string::npos) << doc;
}

// A build without CMake: the compiler and pkg-config's flags alone.
TEST(Package, BuiltWithPkgConfigFlagsTheProgramRunsItsScenarios) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string program = installed.prefix.parent_path().string() + "/pkg-config-consumer";
  const std::string pkgconfig_dir = (installed.prefix / "lib/pkgconfig").string();

  const auto flags = e2e::run({.program = "/bin/sh",
                               .args = {"-c", "pkg-config --cflags --libs scenario-runner"},
                               .env = {{"PKG_CONFIG_PATH", pkgconfig_dir}}});
  ASSERT_EQ(flags.status, 0) << flags.err;
  for (const char* flag : {"-pthread", "-rdynamic", "-lscenario_runner_main", "-lscenario_runner"})
    EXPECT_NE(flags.out.find(flag), std::string::npos) << flag << " in " << flags.out;
  for (const char* library : {"tinfo", "ncurses"})
    EXPECT_EQ(flags.out.find(library), std::string::npos) << library << " in " << flags.out;
  EXPECT_NE(flags.out.find("-I" + installed.prefix.string() + "/"), std::string::npos)
      << "the prefix as it lies now: " << flags.out;

  const auto built = e2e::run(
      {.program = "/bin/sh",
       .args = {"-c", "\"$0\" -std=c++20 \"$1\" -o \"$2\" $(pkg-config --cflags --libs scenario-runner)", CXX_COMPILER,
                kConsumerDir + "/consumer_scenarios.cpp", program},
       .env = {{"PKG_CONFIG_PATH", pkgconfig_dir}},
       .timeout_seconds = 300});
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  const auto all = e2e::run({.program = program, .args = {"--test-threads", "1"}});
  EXPECT_EQ(all.status, 101);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(mask(all.out), kSequentialRun);
  expect_colour_without_linking_tinfo(program);
}

// This build's compiler, and clang++ where there is one.
std::vector<std::string> each_compiler() {
  std::vector<std::string> compilers{CXX_COMPILER};
  if (const auto clang = e2e::find_program("clang++")) compilers.push_back(*clang);
  return compilers;
}

// Builds `source` into `program` with `compiler` and `flags`, from the
// installed runner's pkg-config flags, in a folder the source is not in.
e2e::RunResult build_with_pkg_config(const Installed& installed, const std::string& compiler,
                                     const std::string& flags, const std::string& source,
                                     const std::string& program) {
  return e2e::run({.program = "/bin/sh",
                   .args = {"-c",
                            "cd \"$3\" && \"$0\" -std=c++20 " + flags +
                                " \"$1\" -o \"$2\" $(pkg-config --cflags --libs scenario-runner)",
                            compiler, source, program, e2e::temp_dir()},
                   .env = {{"PKG_CONFIG_PATH", (installed.prefix / "lib/pkgconfig").string()}},
                   .timeout_seconds = 300});
}

// The markers record where each name stands, under g++ (which reports a
// marker's start) and clang (which reports its closing parenthesis) alike.
TEST(Package, MarkersRecordTheNamesPositionUnderEachCompiler) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string source = kSourceDir + "/tests/package/marker_positions.cpp";
  const std::vector<std::string> compilers = each_compiler();
  const std::map<std::string, std::string> expected{
      {"at_column_one", "6:10-23"},          {"indented_by_four", "7:14-30"},
      {"grouped::member", "8:13-28"},        {"deeply::grouped::member", "9:15-38"},
      {"short_bench", "10:11-22"},           {"prefixed_bench", "11:21-35"},
  };
  const std::regex discovered("\"name\": \"([a-z_:]+)\", .*\"start_line\": ([0-9]+), \"start_col\": ([0-9]+), "
                              "\"end_line\": [0-9]+, \"end_col\": ([0-9]+) \\}");
  for (std::size_t i = 0; i < compilers.size(); ++i) {
    const std::string& compiler = compilers[i];
    const std::string program = installed.prefix.parent_path().string() + "/marker-positions-" + std::to_string(i);
    const auto built =
        build_with_pkg_config(installed, compiler, "-Wall -Wextra -Wpedantic -Wconversion -Werror", source, program);
    ASSERT_EQ(built.status, 0) << compiler << "\n" << built.out << built.err;
    const auto listed = e2e::run({.program = program,
                                  .args = {"--list", "--format", "json", "-Z", "unstable-options"},
                                  .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, std::string> positions;
    for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), discovered), end; it != end; ++it)
      positions[(*it)[1]] = (*it)[2].str() + ":" + (*it)[3].str() + "-" + (*it)[4].str();
    EXPECT_EQ(positions, expected) << compiler;
  }
}

// A program built by either compiler against the installed runner gets
// reports that point into its code: the line that threw, named backtrace
// frames, the faulting function of a crash.
TEST(Package, ReportsNameThrowSitesFramesAndCrashesUnderEachCompiler) {
  const Installed& installed = installed_consumer();
  ASSERT_TRUE(installed.ok);
  const std::string source = kSourceDir + "/tests/fixtures/fixture_throw_sites.cpp";
  const std::vector<std::string> compilers = each_compiler();
  for (std::size_t i = 0; i < compilers.size(); ++i) {
    const std::string& compiler = compilers[i];
    const std::string program = installed.prefix.parent_path().string() + "/throw-sites-" + std::to_string(i);
    const auto built = build_with_pkg_config(installed, compiler, "-g -O1", source, program);
    ASSERT_EQ(built.status, 0) << compiler << "\n" << built.out << built.err;
    const auto run = [&](const std::string& name, std::map<std::string, std::string> env = {}) {
      return e2e::run({.program = program, .args = {"--exact", name}, .env = std::move(env)});
    };

    const auto thrown = run("throws_from_the_standard_library");
    EXPECT_NE(thrown.out.find(") panicked at " + e2e::thrown_at(source, 15, 24, 10) + ":\nstd::out_of_range: "),
              std::string::npos)
        << compiler << "\n" << thrown.out;

    const auto traced = run("fails_a_check_in_a_helper", {{"SCENARIO_BACKTRACE", "1"}});
    const std::string frame = e2e::kRunnerSymbolizes ? ": store::check_stock(int)\n             at " + source + ":16\n"
                                                     : "stack backtrace:\n";
    EXPECT_NE(traced.out.find(frame), std::string::npos) << compiler << "\n" << traced.out;

    const auto crashed = run("crashes_in_a_named_function");
    EXPECT_EQ(crashed.signal, SIGSEGV) << compiler;
    if (e2e::kRunnerSymbolizes) {
      EXPECT_NE(crashed.out.find("\nnote: crashed in store::write_through at " + source + ":17\n"), std::string::npos)
          << compiler << "\n" << crashed.out;
    }
  }
}

// A project that adds the runner's sources builds them with its own flags,
// commonly these warnings: the runner's sources give none.
const std::string kUsersWarnings = "-DCMAKE_CXX_FLAGS=-Wall -Wextra";

TEST(Package, AddedWithAddSubdirectoryTheSameProjectBuildsAndDiscovers) {
  const std::string build = e2e::temp_dir() + "/consumer-subdir";
  const std::string built =
      configure_and_build(kConsumerDir, build, {"-DRUNNER_SOURCE_DIR=" + kSourceDir + "/runner", kUsersWarnings});
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(built.find("warning"), std::string::npos) << built;
  // The GoogleTest header's main() is built only for a program that links it.
  EXPECT_EQ(built.find("scenario_runner_gtest_main"), std::string::npos) << built;

  // The consumer installs nothing of the runner's unless it asks.
  const fs::path unasked = e2e::temp_dir() + "/subdir-install-unasked";
  cmake({"--install", build, "--prefix", unasked.string()});
  EXPECT_FALSE(fs::exists(unasked / "lib/libscenario_runner.a"));
  EXPECT_FALSE(fs::exists(unasked / "include/scenario/declare.hpp"));

  const auto all = e2e::run({.program = program_in(build), .args = {"--test-threads", "1"}});
  EXPECT_EQ(all.status, 101);
  EXPECT_EQ(mask(all.out), kSequentialRun);

  const auto listed = ctest(build, {"-N"});
  EXPECT_NE(listed.out.find("Test #4: slow_path (Disabled)\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Total Tests: 4\n"), std::string::npos) << listed.out;

  ASSERT_NO_FATAL_FAILURE(cmake({"-S", kConsumerDir, "-B", build, "-DSCENARIO_RUNNER_INSTALL=ON"}));
  ASSERT_NO_FATAL_FAILURE(cmake({"--build", build, "--parallel", "8"}));
  const fs::path asked = e2e::temp_dir() + "/subdir-install-asked";
  cmake({"--install", build, "--prefix", asked.string()});
  for (const char* file : {"lib/libscenario_runner.a", "include/scenario/declare.hpp",
                           "lib/cmake/ScenarioRunner/ScenarioRunnerConfig.cmake", "lib/pkgconfig/scenario-runner.pc"})
    EXPECT_TRUE(fs::exists(asked / file)) << file;
}

// A project built with clang++ builds the runner's sources with it too, in
// an optimised build as warning-free as g++'s.
TEST(Package, AddedWithAddSubdirectoryTheRunnerBuildsWithClang) {
  const auto clang = e2e::find_program("clang++");
  if (!clang) GTEST_SKIP() << "no clang++ on the PATH";
  const std::string build = e2e::temp_dir() + "/consumer-subdir-clang";
  const std::string built = configure_and_build(kConsumerDir, build,
                                                {"-DRUNNER_SOURCE_DIR=" + kSourceDir + "/runner",
                                                 "-DCMAKE_CXX_COMPILER=" + *clang, kUsersWarnings,
                                                 "-DCMAKE_BUILD_TYPE=Release"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(built.find("warning"), std::string::npos) << built;
  const auto all = e2e::run({.program = program_in(build), .args = {"--test-threads", "1"}});
  EXPECT_EQ(all.status, 101);
  // clang places a check's column elsewhere in its line than g++ does.
  const std::regex column("(consumer_scenarios\\.cpp:[0-9]+):[0-9]+:");
  EXPECT_EQ(std::regex_replace(mask(all.out), column, "$1:C:"), std::regex_replace(kSequentialRun, column, "$1:C:"));
}

// The repository's root added to another project brings the runner alone:
// no tests, fixtures, benchmarks or dashboard unless the project asks.
TEST(Package, AddedFromTheRepositoryRootOnlyTheRunnerIsConfigured) {
  struct Case {
    std::vector<std::string> defines;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases{
      {{}, {"runner"}, {"tests", "crates", "bench"}},
      {{"-DSCENARIO_BUILD_DASHBOARD=ON"}, {"runner", "crates"}, {"tests", "bench"}},
      {{"-DSCENARIO_BUILD_TESTS=ON"}, {"runner", "crates", "tests"}, {"bench"}},
  };
  for (const Case& c : cases) {
    const fs::path build = e2e::temp_dir() + "/consumer-root";
    std::vector<std::string> configure{"-S", kConsumerDir, "-B", build.string(), "-G", CMAKE_GENERATOR_NAME,
                                       "-DCMAKE_CXX_COMPILER=" CXX_COMPILER, "-DRUNNER_SOURCE_DIR=" + kSourceDir};
    configure.insert(configure.end(), c.defines.begin(), c.defines.end());
    const auto r = run_tool(CMAKE_COMMAND_PATH, configure);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The added tree's folders get binary folders only where they are added.
    for (const std::string& folder : c.present)
      EXPECT_TRUE(fs::exists(build / "scenario_runner" / folder)) << folder << ::testing::PrintToString(c.defines);
    for (const std::string& folder : c.absent)
      EXPECT_FALSE(fs::exists(build / "scenario_runner" / folder)) << folder << ::testing::PrintToString(c.defines);
  }
}

// The CTest files of a build, in a fresh folder of their own: a ctest run
// there runs the build's programs but keeps its logs out of the build, where
// the ctest that runs this test writes its own.
std::string copy_of_ctest_files(const fs::path& build) {
  const fs::path copy = e2e::temp_dir() + "/ctest-files";
  std::error_code error;  // other tests may add and remove files meanwhile
  for (fs::recursive_directory_iterator it(build, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != "CTestTestfile.cmake") continue;
    const fs::path target = copy / fs::relative(it->path(), build);
    fs::create_directories(target.parent_path());
    fs::copy_file(it->path(), target);
  }
  return copy.string();
}

// The project's own CTest, in the build that runs this test, runs the
// dashboard program's scenarios one by one, as the README tells a newcomer
// to do with theirs.
TEST(Package, TheProjectsOwnCtestRunsOneDashboardScenarioByName) {
  const auto r = ctest(copy_of_ctest_files(PROJECT_BINARY_DIR), {"-R", "note_edit", "-V"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1/1 Test #"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client ... ok"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100% tests passed, 0 tests failed out of 1"), std::string::npos) << r.out;
}

}  // namespace
