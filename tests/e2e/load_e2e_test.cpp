// Runs under load: thousands of scenarios that fail, print (some of them a
// mebibyte to both streams) and print from helper threads, on 1, 2 and 64
// workers, shuffled and not, in the pretty, JSON and JUnit forms. Whatever
// the schedule, every result is reported once, the counters add up, and
// every failing scenario's capture appears once, whole, and holding nothing
// of another's.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../fixtures/load_table.hpp"
#include "junit_validation.hpp"
#include "process.hpp"

namespace {

// Sanitized builds run the same shape on fewer scenarios.
#if defined(PROGRAMS_SANITIZE_ADDRESS) || defined(PROGRAMS_SANITIZE_THREAD)
constexpr std::size_t kScenarios = 1000;
#else
constexpr std::size_t kScenarios = load::kFullCount;
#endif

const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace";

struct Expected {
  std::size_t passed = 0;
  std::set<std::string> failing;
};

const Expected& expected() {
  static const Expected e = [] {
    Expected e;
    for (std::size_t i = 0; i < kScenarios; ++i) {
      if (load::plan_for(i).fails) {
        e.failing.insert(load::name_of(i));
      } else {
        ++e.passed;
      }
    }
    return e;
  }();
  return e;
}

std::size_t index_of(const std::string& name) { return std::stoul(name.substr(name.find('_') + 1)); }

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

// The lines a failing scenario's capture must hold, in any order (helper
// threads run alongside), without the report's position line and the
// once-per-process note.
std::vector<std::string> expected_capture_lines(std::size_t i) {
  std::vector<std::string> lines;
  const auto add = [&](const std::vector<load::Line>& printed) {
    for (const auto& l : printed) lines.push_back(l.text.substr(0, l.text.size() - 1));
  };
  add(load::own_lines(i));
  if (load::plan_for(i).threads) {
    add(load::helper_lines(i, 0));
    add(load::helper_lines(i, 1));
  }
  lines.push_back("");
  lines.push_back(load::failure_message(i));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Where two sorted lists of lines part, without printing megabytes.
std::string first_difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return std::to_string(got.size()) + " lines, " + std::to_string(want.size()) + " expected; first difference: \"" +
         (g == got.end() ? std::string("<end>") : g->substr(0, 100)) + "\" where \"" +
         (w == want.end() ? std::string("<end>") : w->substr(0, 100)) + "\" was expected";
}

// A failure block: "---- {name} stdout ----" then the capture.
struct Block {
  std::string name;
  std::string capture;
};

// Checks every block against its scenario: all failing scenarios present
// once, each capture exactly its own lines, the note in one capture only.
void check_blocks(const std::vector<Block>& blocks) {
  static const std::regex position("thread '(load_[0-9]+)' \\([0-9]+\\) panicked at "
                                   "tests/fixtures/fixture_load_main\\.cpp:[0-9]+:[0-9]+:");
  std::set<std::string> seen;
  std::size_t notes = 0;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.name);
    ASSERT_TRUE(expected().failing.contains(block.name));
    ASSERT_TRUE(seen.insert(block.name).second) << "reported twice";
    ASSERT_TRUE(block.capture.ends_with("\n"));
    std::vector<std::string> lines = split_lines(block.capture);
    notes += static_cast<std::size_t>(std::erase(lines, kNote));
    std::smatch match;
    const auto report = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with("thread '") && std::regex_match(l, match, position);
    });
    ASSERT_NE(report, lines.end());
    EXPECT_EQ(match[1].str(), block.name);
    lines.erase(report);
    std::sort(lines.begin(), lines.end());
    const auto want = expected_capture_lines(index_of(block.name));
    ASSERT_TRUE(lines == want) << first_difference(lines, want);
  }
  EXPECT_EQ(seen, expected().failing);
  EXPECT_EQ(notes, 1u);
}

// Splits "---- a stdout ----\n{capture}\n---- b stdout ----\n..." where each
// block ends with the capture and one more line feed.
std::vector<Block> split_blocks(std::string_view area) {
  static const std::regex heading("---- (load_[0-9]+) stdout ----");
  std::vector<Block> blocks;
  std::size_t at = 0;
  while (at < area.size()) {
    const std::size_t eol = area.find('\n', at);
    std::smatch match;
    const std::string line(area.substr(at, eol - at));
    if (eol == std::string_view::npos || !std::regex_match(line, match, heading)) {
      ADD_FAILURE() << "no block heading at byte " << at << ": " << line.substr(0, 80);
      return blocks;
    }
    std::size_t end = area.find("\n---- load_", eol);
    end = end == std::string_view::npos ? area.size() : end + 1;
    blocks.push_back({match[1].str(), std::string(area.substr(eol + 1, end - eol - 2))});
    at = end;
  }
  return blocks;
}

struct Schedule {
  std::size_t threads = 1;
  bool shuffled = false;
};

std::string describe(const Schedule& run) {
  return std::to_string(run.threads) + (run.shuffled ? "_workers_shuffled" : "_workers");
}

void PrintTo(const Schedule& run, std::ostream* os) { *os << describe(run); }

e2e::RunResult run_load(std::vector<std::string> args, const std::optional<std::string>& stdout_file = {}) {
  return e2e::run({.program = e2e::fixture_program("fixture_load_main"),
                   .args = std::move(args),
                   .env = {{"LOAD_SCENARIOS", std::to_string(kScenarios)}, {"SCENARIO_BOOTSTRAP", "1"}},
                   .stdout_file = stdout_file,
                   .timeout_seconds = 300});
}

std::vector<std::string> worker_args(const Schedule& run) {
  std::vector<std::string> args{"--test-threads", std::to_string(run.threads)};
  if (run.shuffled) args.insert(args.end(), {"-Z", "unstable-options", "--shuffle-seed", "20240611"});
  return args;
}

// The run's time, at the very end, without a regular expression over
// megabytes of output.
std::string mask_suite_time(std::string out) {
  const std::size_t at = out.rfind("; finished in ");
  const std::size_t end = out.find('s', at + 14);
  if (at != std::string::npos && end != std::string::npos) out.replace(at + 14, end + 1 - (at + 14), "{time}");
  return out;
}

// The whole pretty output, read strictly from top to bottom: anything out
// of place (a stray byte of a passing scenario included) breaks the reading.
void check_whole_pretty_report(const e2e::RunResult& r, const Schedule& run) {
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  const std::string out = mask_suite_time(r.out);
  const std::size_t failed = expected().failing.size();

  std::string first = "\nrunning " + std::to_string(kScenarios) + " tests";
  if (run.shuffled) first += " (shuffle seed: 20240611)";
  ASSERT_TRUE(out.starts_with(first + "\n"));
  std::size_t at = first.size() + 1;

  static const std::regex result_line("test (load_[0-9]+) \\.\\.\\. (ok|FAILED)");
  std::vector<std::string> order;
  std::map<std::string, std::string> results;
  while (out.compare(at, 5, "test ") == 0) {
    const std::size_t eol = out.find('\n', at);
    const std::string line = out.substr(at, eol - at);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, result_line)) << line;
    ASSERT_TRUE(results.emplace(match[1].str(), match[2].str()).second) << "twice: " << line;
    order.push_back(match[1].str());
    at = eol + 1;
  }
  ASSERT_EQ(results.size(), kScenarios);
  for (const auto& [name, label] : results) EXPECT_EQ(label == "FAILED", expected().failing.contains(name)) << name;
  std::vector<std::string> registration(order);
  std::sort(registration.begin(), registration.end());
  if (run.threads == 1) {
    EXPECT_EQ(order == registration, !run.shuffled);
  }

  std::string names;
  for (const auto& name : expected().failing) names += "    " + name + "\n";
  const std::string tail = "\nfailures:\n" + names + "\ntest result: FAILED. " + std::to_string(expected().passed) +
                           " passed; " + std::to_string(failed) +
                           " failed; 0 ignored; 0 measured; 0 filtered out; finished in {time}\n\n";
  ASSERT_EQ(out.compare(at, 12, "\nfailures:\n\n"), 0);
  ASSERT_TRUE(out.ends_with(tail));
  check_blocks(split_blocks(std::string_view(out).substr(at + 12, out.size() - tail.size() - at - 12)));
}

class PrettyLoad : public testing::TestWithParam<Schedule> {};

TEST_P(PrettyLoad, ReportsEveryResultOnceAndEveryFailureWholeAndApart) {
  const Schedule run = GetParam();
  check_whole_pretty_report(run_load(worker_args(run)), run);
}

// A standard output left non-blocking by the caller, whose reader comes late:
// the runner meets a full pipe again and again and waits each time.
TEST(NonBlockingStandardOutput, WithALateReaderLosesNothing) {
  const Schedule run{1, false};
  check_whole_pretty_report(e2e::run({.program = e2e::fixture_program("fixture_load_main"),
                                      .args = worker_args(run),
                                      .env = {{"LOAD_SCENARIOS", std::to_string(kScenarios)}},
                                      .stdout_nonblocking = true,
                                      .stdout_late_reader = true,
                                      .timeout_seconds = 300}),
                            run);
}

INSTANTIATE_TEST_SUITE_P(Workers, PrettyLoad,
                         testing::Values(Schedule{1, false}, Schedule{2, false}, Schedule{64, false}, Schedule{1, true},
                                         Schedule{64, true}),
                         [](const auto& info) { return describe(info.param); });

// Reads a report with Python and writes it back as the blocks of the
// pretty form, preceded by "results {started} {reported}" and
// "summary {passed} {failed}".
constexpr const char* kReadReport = R"(
import json, sys, xml.etree.ElementTree as ET
form, path = sys.argv[1], sys.argv[2]
out = sys.stdout
if form == 'json':
    started, results, blocks, summary = set(), {}, [], None
    for raw in open(path, encoding='utf-8', newline='\n'):
        event = json.loads(raw)
        if event['type'] == 'test' and event['event'] == 'started':
            assert event['name'] not in started, raw
            started.add(event['name'])
        elif event['type'] == 'test':
            assert event['name'] not in results, raw
            results[event['name']] = event['event']
            if event['event'] == 'failed':
                blocks.append((event['name'], event['stdout']))
            else:
                assert 'stdout' not in event, raw
        elif event['type'] == 'suite' and event['event'] in ('ok', 'failed'):
            summary = (event['passed'], event['failed'])
    out.write('results %d %d\n' % (len(started), len(results)))
else:
    suite = ET.parse(path).getroot().find('testsuite')
    cases = suite.findall('testcase')
    blocks = [(c.get('name'), ''.join(c.find('system-out').itertext()))
              for c in cases if c.find('failure') is not None]
    assert all(c.find('system-out') is None for c in cases if c.find('failure') is None)
    failures = int(suite.get('failures'))
    summary = (int(suite.get('tests')) - failures, failures)
    out.write('results %d %d\n' % (len(cases), len(cases)))
out.write('summary %d %d\n' % summary)
for name, capture in blocks:
    out.write('---- %s stdout ----\n%s\n' % (name, capture))
)";

void check_report(const std::string& form, const std::string& path) {
  const auto read = e2e::run({.program = "/usr/bin/env", .args = {"python3", "-c", kReadReport, form, path}});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string counts = "results " + std::to_string(kScenarios) + " " + std::to_string(kScenarios) +
                             "\nsummary " + std::to_string(expected().passed) + " " +
                             std::to_string(expected().failing.size()) + "\n";
  ASSERT_TRUE(read.out.starts_with(counts)) << read.out.substr(0, 200);
  check_blocks(split_blocks(std::string_view(read.out).substr(counts.size())));
}

TEST(LoadReports, JsonStreamParsesLineByLineAndCarriesEachFailureOnce) {
  const std::string path = e2e::temp_dir() + "/load.json";
  const auto r = run_load({"-Z", "unstable-options", "--format", "json", "--test-threads", "64", "--shuffle-seed", "7"},
                          path);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  check_report("json", path);
}

TEST(LoadReports, JunitDocumentValidatesAndCarriesEachFailureOnce) {
  const std::string path = e2e::temp_dir() + "/load.xml";
  const auto r = run_load({"-Z", "unstable-options", "--format", "junit", "--test-threads", "64"}, path);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  e2e::expect_valid_junit_file(path, {"--huge"});
  check_report("junit", path);
}

}  // namespace
