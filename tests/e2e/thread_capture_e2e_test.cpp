// What scenarios print from threads of every kind and through C stdio stays
// in their own blocks in every report form; a helper thread's failure fails
// only its scenario; thrown texts are judged like a check's message; a
// program's own terminate handler still runs.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "process.hpp"
#include "junit_validation.hpp"

namespace {

using e2e::find_program;

// Expected after the first failure report of a run alone: in the listing of helper failures it
// follows the report of a_check_fails_on_a_joined_thread and none of the later ones.
const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// Each scenario of fixture_thread_kinds and exactly what it prints.
const std::map<std::string, std::string> kThreadKinds = {
    {"async_task", "async: cout\nasync: printf\n"},
    {"c_stdio_on_the_scenario_thread",
     "stdio: printf 1\nstdio: puts\np\nstdio: fputs\nstdio: fwrite\nstdio: fprintf stderr\n"
     "stdio: perror: No such file or directory\n"},
    {"interleaved_c_and_cpp", "order 1\norder 2\norder 3\norder 4\norder 5\norder 6\n"},
    {"library_thread",
     "library: printf from the library's thread\nlibrary fwrite\nlibrary: cout from the library's thread\n"},
    {"nested_threads", "nested: innermost printf\nnested: outer cout\n"},
    {"pthread_directly", "pthread: puts\n"},
    {"spawned_helper", "spawned: printf\nspawned: cerr\n"},
    {"std_thread", "thread: cout\nthread: fprintf\nthread: wcout\nthread: wcerr\n"},
};

struct Form {
  std::string name;
  std::vector<std::string> args;
};

// The order counts: tests pick forms by position, 0 for pretty, 2 for json and 3 for junit. A new
// form goes at the end, and the tests that try all forms would treat its output as console text
// until they get a branch for its name.
const std::vector<Form> kForms = {
    {"pretty", {}},
    {"terse", {"--format", "terse"}},
    {"json", {"--format", "json", "-Z", "unstable-options"}},
    {"junit", {"--format", "junit", "-Z", "unstable-options"}},
};

// The extra arguments follow those of the form, and the bootstrap variable is set for all forms,
// so callers need not tell those that pass -Z unstable-options from the rest.
e2e::RunResult run_fixture(const std::string& fixture, const Form& form, std::vector<std::string> extra) {
  std::vector<std::string> args = form.args;
  args.insert(args.end(), extra.begin(), extra.end());
  return e2e::run({.program = e2e::fixture_program(fixture), .args = args, .env = {{"SCENARIO_BOOTSTRAP", "1"}}});
}

std::string saved(const std::string& text, const std::string& name) {
  const std::string file = e2e::temp_dir() + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed to another program. Binary mode keeps the bytes as the program
  // wrote them.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Every line one JSON object (strict UTF-8, final line feed); then each
// named scenario's result event carries exactly the given stdout.
constexpr const char* kJsonCheck = R"(
import json, sys
text = open(sys.argv[1], 'rb').read().decode('utf-8')
if text and not text.endswith('\n'):
    sys.exit('no final line feed')
events = [json.loads(line) for line in text.split('\n')[:-1]]
if not all(isinstance(e, dict) for e in events):
    sys.exit('a line is not an object')
results = {e['name']: e for e in events if e.get('type') == 'test' and e.get('event') != 'started'}
args = sys.argv[2:]
for name, expected in zip(args[0::2], args[1::2]):
    got = results.get(name, {}).get('stdout')
    if got != expected:
        sys.exit(name + ': ' + repr(got) + ' != ' + repr(expected))
)";

// Hands the stream to the Python script through a file, with the expected texts as name and text
// pairs after it. An empty map still checks that each line is a JSON object.
void expect_json_stream(const std::string& stream, const std::map<std::string, std::string>& stdout_of) {
  const std::optional<std::string>& python = e2e::python_interpreter();
  // Without Python this returns with nothing checked, so callers that need certain counts look for
  // them in the text themselves.
  if (!python) return;
  // With -c the script sees "-c" as sys.argv[0], so the file is sys.argv[1] and the pairs start at
  // sys.argv[2].
  std::vector<std::string> args = {"-c", kJsonCheck, saved(stream, "stream.json")};
  for (const auto& [name, text] : stdout_of) {
    args.push_back(name);
    args.push_back(text);
  }
  const auto r = e2e::run({.program = *python, .args = args});
  EXPECT_EQ(r.status, 0) << r.err << "\nin:\n" << stream;
}

// Looks the program up on the first call and keeps the answer, found or not, for the rest of the
// process; the reference stays valid because the variable is static.
const std::optional<std::string>& xmllint() {
  static const std::optional<std::string> program = find_program("xmllint");
  return program;
}

void expect_junit_document(const std::string& document, const std::map<std::string, std::string>& stdout_of) {
  // Must come first: for an empty string size() - 1 wraps round to npos, which is also what find
  // returns, so the check below would pass. ASSERT leaves just this function, and the calling test
  // goes on.
  ASSERT_FALSE(document.empty());
  // The first line feed has to be the last character, so line feeds that scenarios print may not
  // stand in the document as they are.
  EXPECT_EQ(document.find('\n'), document.size() - 1) << "not one line: " << document;
  if (!xmllint()) return;
  const std::string file = saved(document, "report.xml");
  e2e::expect_valid_junit_file(file);
  for (const auto& [name, text] : stdout_of) {
    // XPath's string() gives the text with its entities and CDATA sections resolved, or an empty
    // string when no such testcase exists. The name stands between single quotes, so it must not
    // contain one.
    const auto r = e2e::run(
        {.program = *xmllint(), .args = {"--xpath", "string(//testcase[@name='" + name + "']/system-out)", file}});
    // Some versions of xmllint end the text with a line end of their own.
    const bool own_line_end = r.out.size() == text.size() + 1 && r.out.back() == '\n';
    // Just one added line end is cut off: for the text "a\n" the output "a\n\n" is accepted, while
    // "a" without its line end is still a mismatch.
    EXPECT_EQ(own_line_end ? r.out.substr(0, text.size()) : r.out, text) << name;
  }
}

// Console forms: each scenario's block appears once, whole; with the blocks
// taken out, none of what the scenarios printed is left anywhere.
void expect_console_blocks(std::string out, const std::map<std::string, std::string>& stdout_of) {
  for (const auto& [name, text] : stdout_of) {
    const std::string block = "---- " + name + " stdout ----\n" + text;
    const auto at = out.find(block);
    ASSERT_NE(at, std::string::npos) << name << " in:\n" << out;
    // Erased before the second search, which would otherwise find this same block; out is taken by
    // value so that it can be cut down like this.
    out.erase(at, block.size());
    EXPECT_EQ(out.find(block), std::string::npos) << name << " twice";
  }
  // Fragments of what the scenarios in kThreadKinds print, ending in a colon or a space where the
  // scenario names, which remain in the result lines, could match otherwise. A new scenario needs
  // its fragment here.
  for (const char* printed : {"async:", "stdio:", "order ", "library:", "library fwrite", "nested:", "pthread:", "spawned:", "thread:"})
    EXPECT_EQ(out.find(printed), std::string::npos) << printed << " outside its block:\n" << out;
}

TEST(ThreadCapture, EveryKindOfThreadAndCStdioWriteIntoTheScenarioInEveryForm) {
  for (const Form& form : kForms) {
    for (const std::string threads : {"1", "4"}) {
      SCOPED_TRACE(form.name + " on " + threads + " threads");
      // These scenarios pass, so the console forms show their blocks just when --show-output is
      // given.
      const auto r = run_fixture("fixture_thread_kinds", form, {"--show-output", "--test-threads", threads});
      EXPECT_EQ(r.status, 0) << r.out;
      // Empty although several scenarios write to stderr and std::cerr: that text belongs in their
      // blocks too.
      EXPECT_EQ(r.err, "");
      if (form.name == "json") {
        expect_json_stream(r.out, kThreadKinds);
      } else if (form.name == "junit") {
        expect_junit_document(r.out, kThreadKinds);
      } else {
        expect_console_blocks(r.out, kThreadKinds);
      }
    }
  }
}

TEST(ThreadCapture, CAndCppWritesKeepTheirOrderWithoutCaptureToo) {
  const auto r = run_fixture("fixture_thread_kinds", kForms[0],
                             {"--no-capture", "--test-threads", "1", "--exact", "interleaved_c_and_cpp"});
  EXPECT_EQ(r.status, 0);
  // Seven of the eight scenarios are filtered out by --exact. Writes 1, 2, 3 and 6 go to standard
  // output and 4 and 5 to standard error; the two come back separately, so the order is checked
  // within each.
  EXPECT_EQ(e2e::mask_times(r.out),
            "\nrunning 1 test\n"
            "test interleaved_c_and_cpp ... order 1\norder 2\norder 3\norder 6\nok\n\n"
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; finished in {time}\n\n");
  EXPECT_EQ(r.err, "order 4\norder 5\n");
}

// A failure report as it reads once mask_thread_ids has put {tid} for the thread's number. The
// leading line feed sets it apart from the text before it, such as "before the helper".
std::string report(const std::string& thread, int line, int column, const std::string& message) {
  return "\nthread '" + thread + "' ({tid}) panicked at tests/fixtures/fixture_helper_failures.cpp:" +
         std::to_string(line) + ":" + std::to_string(column) + ":\n" + message + "\n";
}

// An exception thrown at `throw_line` in the scenario at `line`, column 10.
std::string thrown_report(const std::string& thread, int throw_line, int line, const std::string& message) {
  // The place comes from thrown_at, given both the line of the throw and the line of the scenario,
  // as the two can differ: 56 and 55 for the helper that throws at join.
  return "\nthread '" + thread + "' ({tid}) panicked at " +
         e2e::thrown_at("tests/fixtures/fixture_helper_failures.cpp", throw_line, line, 10) + ":\n" + message + "\n";
}

// Expected where the scenario itself finished and a helper alone failed (a, b, e and f). Where
// join brings the failure into the scenario (c and d), or the scenario fails by itself (i), an
// empty line ends the block instead.
const std::string kHelperNote = "note: a thread the test started panicked\n";

TEST(HelperFailures, FailOnlyTheirOwnScenarioAndTheRunGoesOn) {
  // One worker keeps the results in name order and makes the first scenario the one whose report
  // carries kNote.
  const auto r = run_fixture("fixture_helper_failures", kForms[0], {"--test-threads", "1"});
  // A helper's failure must not kill the process: no signal, just the status of a failed run.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "");
  const std::string out = e2e::mask_times(e2e::mask_thread_ids(r.out));
  // Ten scenarios, of which g and z pass: g expects a failure and the helper's counts as one,
  // while h fails because its helper's text lacks "needle". The line and column numbers point into
  // the fixture's source, so moving code there means changing them here. For i both reports are
  // expected, the helper's before the scenario's own.
  EXPECT_EQ(out,
            "\nrunning 10 tests\n"
            "test a_check_fails_on_a_joined_thread ... FAILED\n"
            "test b_check_fails_on_a_never_joined_thread ... FAILED\n"
            "test c_spawned_helper_rethrows_at_join ... FAILED\n"
            "test d_spawned_helper_throws_at_join ... FAILED\n"
            "test e_spawned_helper_never_joined ... FAILED\n"
            "test f_helper_throws_a_runtime_error ... FAILED\n"
            "test g_expected_helper_failure - should panic ... ok\n"
            "test h_expected_text_missing_from_helper_failure - should panic ... FAILED\n"
            "test i_own_failure_wins_over_a_helper ... FAILED\n"
            "test z_runs_after_them_all ... ok\n"
            "\nfailures:\n\n"
            "---- a_check_fails_on_a_joined_thread stdout ----\n"
            "before the helper\n" +
                report("<unnamed>", 40, 27, "helper check failed") + kNote + "after the helper\n" + kHelperNote +
                "---- b_check_fails_on_a_never_joined_thread stdout ----\n" +
                report("<unnamed>", 46, 32, "detached helper check failed") + kHelperNote +
                "---- c_spawned_helper_rethrows_at_join stdout ----\n" +
                report("<unnamed>", 50, 45, "spawned helper check failed") + "\n" +
                "---- d_spawned_helper_throws_at_join stdout ----\n" +
                thrown_report("<unnamed>", 56, 55, "std::runtime_error: spawned helper threw") + "\n" +
                "---- e_spawned_helper_never_joined stdout ----\n" +
                report("<unnamed>", 69, 5, "let-go helper check failed") + kHelperNote +
                "---- f_helper_throws_a_runtime_error stdout ----\n" +
                thrown_report("<unnamed>", 75, 74, "std::runtime_error: helper threw") + kHelperNote +
                "---- h_expected_text_missing_from_helper_failure stdout ----\n" +
                report("<unnamed>", 85, 27, "only hay on a helper") +
                "note: panic did not contain expected string\n"
                "      panic message: \"only hay on a helper\"\n"
                " expected substring: \"needle\"\n"
                "---- i_own_failure_wins_over_a_helper stdout ----\n" +
                report("<unnamed>", 90, 27, "helper fails first") +
                report("i_own_failure_wins_over_a_helper", 92, 3, "scenario fails itself") + "\n" +
                "\nfailures:\n"
                "    a_check_fails_on_a_joined_thread\n"
                "    b_check_fails_on_a_never_joined_thread\n"
                "    c_spawned_helper_rethrows_at_join\n"
                "    d_spawned_helper_throws_at_join\n"
                "    e_spawned_helper_never_joined\n"
                "    f_helper_throws_a_runtime_error\n"
                "    h_expected_text_missing_from_helper_failure\n"
                "    i_own_failure_wins_over_a_helper\n"
                "\ntest result: FAILED. 2 passed; 8 failed; 0 ignored; 0 measured; 0 filtered out; "
                "finished in {time}\n\n");
}

TEST(HelperFailures, CountsAddUpInEveryFormOnAnyNumberOfWorkers) {
  // The scenario that sorts last passes, and its exact output shows that the failures around it
  // spoilt neither the run nor its capture.
  const std::map<std::string, std::string> later = {{"z_runs_after_them_all", "later scenario ran\n"}};
  for (const Form& form : kForms) {
    for (const std::string threads : {"1", "8"}) {
      SCOPED_TRACE(form.name + " on " + threads + " threads");
      const auto r = run_fixture("fixture_helper_failures", form, {"--show-output", "--test-threads", threads});
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 101);
      EXPECT_EQ(r.err, "");
      if (form.name == "json") {
        expect_json_stream(r.out, later);
        EXPECT_NE(r.out.find("\"event\": \"failed\", \"passed\": 2, \"failed\": 8, \"ignored\": 0"), std::string::npos)
            << r.out;
      } else if (form.name == "junit") {
        expect_junit_document(r.out, later);
        EXPECT_NE(r.out.find("failures=\"8\" tests=\"10\""), std::string::npos) << r.out;
      } else {
        EXPECT_NE(r.out.find("test result: FAILED. 2 passed; 8 failed; 0 ignored; 0 measured; 0 filtered out"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("---- z_runs_after_them_all stdout ----\nlater scenario ran\n"), std::string::npos);
      }
    }
  }
}

TEST(ThrownTexts, AreJudgedAndShownLikeACheckMessage) {
  const auto r = run_fixture("fixture_thrown_texts", kForms[0], {"--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  // Each throws on its scenario's own line.
  const auto at = [](int line) {
    // Starts with the quote that closes the thread's name, so that each use reads as the name
    // followed by at(line). The same line goes in twice because throw and scenario share it.
    return "' ({tid}) panicked at " + e2e::thrown_at("tests/fixtures/fixture_thrown_texts.cpp", line, line, 10) +
           ":\n";
  };
  EXPECT_EQ(e2e::mask_times(e2e::mask_thread_ids(r.out)),
            "\nrunning 7 tests\n"
            "test throws_a_c_string - should panic ... ok\n"
            "test throws_a_mutable_c_string - should panic ... ok\n"
            "test throws_a_runtime_error - should panic ... ok\n"
            "test throws_a_string - should panic ... ok\n"
            "test throws_a_string_unexpectedly ... FAILED\n"
            "test throws_a_string_view - should panic ... ok\n"
            "test throws_a_string_without_the_needle - should panic ... FAILED\n"
            "\nfailures:\n\n"
            "---- throws_a_string_unexpectedly stdout ----\n"
            "\nthread 'throws_a_string_unexpectedly" +
                at(27) + "an unexpected text\n" + "\n" +
                "---- throws_a_string_without_the_needle stdout ----\n"
                "\nthread 'throws_a_string_without_the_needle" +
                at(25) + "hay\n" +
                "note: panic did not contain expected string\n"
                "      panic message: \"hay\"\n"
                " expected substring: \"needle\"\n"
                "\nfailures:\n"
                "    throws_a_string_unexpectedly\n"
                "    throws_a_string_without_the_needle\n"
                "\ntest result: FAILED. 5 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
                "finished in {time}\n\n");
}

TEST(Termination, AProgramsOwnTerminateHandlerThatPrintsStillEndsTheProcess) {
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_user_terminate"),
                           .args = {"--test-threads", "1"},
                           .timeout_seconds = 30});
  EXPECT_EQ(r.signal, 0);
  // Status 3 with no signal tells an ending by the program's own handler from an abort, which
  // would show as a signal, and from the 101 of a failed run.
  EXPECT_EQ(r.status, 3);
  // The output stops with the handler's two lines: no result and no summary follow, and what the
  // scenario printed just before is there as well, right behind its name.
  EXPECT_EQ(r.out,
            "\nrunning 1 test\ntest a_terminates ... printed before terminate\n"
            "user handler: cout\nuser handler: printf\n");
}

TEST(LeftBehindThread, ItsCStdioWritesReachNoReport) {
  for (const Form& form : {kForms[0], kForms[2]}) {
    for (const std::string threads : {"1", "4"}) {
      SCOPED_TRACE(form.name + " on " + threads + " threads");
      const auto r = run_fixture("fixture_left_behind_stdio", form, {"--test-threads", threads});
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      // The marker is searched for in both outputs, so text that slips past the capture is found
      // whether it went to standard output or to standard error.
      EXPECT_EQ(r.out.find("left-behind"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("left-behind"), std::string::npos) << r.err;
      if (form.name == "json") expect_json_stream(r.out, {});
    }
  }
}

// The thread belongs to the scenario that started it, whose result is in:
// no scenario's result changes, but the failure fails the run, named once.
TEST(LeftBehindThread, FailingAfterItsScenarioEndedChangesNoResultButFailsTheRun) {
  // The part of the message that the three forms share; what stands before it differs by form and
  // is checked apart.
  const std::string named = "started by scenario a_leaves_a_thread_that_fails_later, failed after "
                            "a_leaves_a_thread_that_fails_later had ended: late helper failure";
  for (const Form& form : {kForms[0], kForms[2], kForms[3]}) {
    {
      SCOPED_TRACE(form.name);
      const auto r = run_fixture("fixture_late_helper_failure", form, {"--test-threads", "1"});
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 101) << r.out;
      EXPECT_EQ(r.err, "");
      std::size_t mentions = 0;
      // Moves on by one character after each hit, so a second mention anywhere would be counted;
      // npos ends the loop before at + 1 is worked out.
      for (std::size_t at = r.out.find(named); at != std::string::npos; at = r.out.find(named, at + 1)) ++mentions;
      if (form.name == "json") {
        expect_json_stream(r.out, {});
        EXPECT_EQ(mentions, 1u) << r.out;
        EXPECT_NE(r.out.find("{ \"type\": \"error\", \"scenario\": \"a_leaves_a_thread_that_fails_later\", "
                             "\"thread\": \"'"),
                  std::string::npos)
            << r.out;
        // The suite event says failed while its failed count is 0: the late failure belongs to no
        // scenario's result but still makes the run end with 101.
        EXPECT_NE(r.out.find("{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 3, \"failed\": 0,"),
                  std::string::npos)
            << r.out;
      } else if (form.name == "junit") {
        EXPECT_EQ(mentions, 1u) << r.out;
        // No testcase is charged with the failure; it stands in the document's system-err instead.
        EXPECT_NE(r.out.find("failures=\"0\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("<system-err><![CDATA[error: thread '"), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(mentions, 1u) << r.out;
        EXPECT_NE(r.out.find("\nerror: thread '"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("test result: FAILED. 3 passed; 0 failed;"), std::string::npos) << r.out;
        // No result line may say FAILED, though the summary does: "... FAILED" with its dots
        // matches a result line and not "test result: FAILED".
        EXPECT_EQ(r.out.find("... FAILED"), std::string::npos) << r.out;
      }
    }
  }
}

TEST(Benchmarks, WhatTheyPrintNeverReachesTheReport) {
  for (const Form& form : {kForms[0], kForms[2]}) {
    SCOPED_TRACE(form.name);
    const auto r = run_fixture("fixture_bench_prints", form, {"--bench"});
    EXPECT_EQ(r.status, 0);
    // With standard error required to be empty as well, the benchmark's text can't have moved
    // there either.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("printed"), std::string::npos) << r.out;
    if (form.name == "json") expect_json_stream(r.out, {});
  }
}

// Reads back fixture_capture_blocks' pretty report (its successes
// section), JSON stream or JUnit document and checks each scenario's output against what it printed, repaired: one
// scenario's bytes in another's block, bytes of a block's last user past
// its end, or a byte left unrepaired fail it.
constexpr const char* kCaptureBlocksCheck = R"(
import json, re, sys
import xml.etree.ElementTree as tree
form, path = sys.argv[1], sys.argv[2]
raw = open(path, 'rb').read().decode('utf-8')
if form == 'json':
    got = {e['name']: e.get('stdout') for e in map(json.loads, raw.split('\n')[:-1])
           if e.get('type') == 'test' and e.get('event') not in (None, 'started')}
elif form == 'pretty':
    body = raw.split('\nsuccesses:\n\n', 1)[1].rsplit('\nsuccesses:\n', 1)[0]
    heads = list(re.finditer(r'^---- (\S+) stdout ----\n', body, re.M))
    got = {}
    for i, head in enumerate(heads):
        block = body[head.end():heads[i + 1].start() if i + 1 < len(heads) else len(body)]
        if not block.endswith('\n'):
            sys.exit(head.group(1) + ': block ends ' + repr(block[-80:]))
        got[head.group(1)] = block[:-1]  # the line feed that ends every block
else:
    got = {case.get('name'): case.findtext('system-out') for case in tree.fromstring(raw).iter('testcase')}
R = '\ufffd'
broken = [R, R, R, R, R, R * 3]
split = ''.join('a' * n + '\u20ac|' + 'a' * n + R + '|' + broken[n % 6] + '\n' for n in range(40))
exact = {'split_sequences': split, 'past_the_pool': ('x' * 65535 + R) * 80 + '\n', 'short_after_long': ''}
for n, kib in enumerate([17, 70, 300, 1000, 3000, 17, 70, 300, 1000, 5000], 1):
    exact['pooled_%d' % n] = 'p' * kib * 1024 + R + '\n'
shaped = {'helper_prints_broken_bytes_past_the_end': '(helper \ufffd+)*', 'forks_while_blocks_grow': '(g{2048}\ufffd)*'}
if sorted(got) != sorted(list(exact) + list(shaped)):
    sys.exit('scenarios: %r' % sorted(got))
for name, text in got.items():
    own = 'own:' + name + '\n'
    if not text or not text.startswith(own):
        sys.exit(name + ': starts ' + repr((text or '')[:80]))
    rest = text[len(own):]
    if name in exact and rest != exact[name]:
        sys.exit(name + ': differs at %d' % next((i for i, (a, b) in enumerate(zip(rest, exact[name])) if a != b), min(len(rest), len(exact[name]))))
    if name in shaped and not re.fullmatch(shaped[name], rest):
        sys.exit(name + ': ' + repr(rest[:200]))
)";

// Scenarios of pooled sizes, one past them, sequences cut between writes
// and at each offset of the escaper's sixteen-byte step, a helper printing
// invalid UTF-8 as its scenario ends, children forked while blocks grow:
// in the pretty form (whose kept outputs share areas of their own) and
// both machine forms, on 1 and 8 workers, with fresh and reused workers,
// each output is its own, whole and repaired, and the document valid.
TEST(CaptureBlocks, EachOutputIsItsOwnAndRepairedInPrettyAndMachineForms) {
  // Absent Python leaves the exit status and the form of the JSON and JUnit documents as the
  // checks; the contents are compared by the script alone.
  const std::optional<std::string>& python = e2e::python_interpreter();
  for (const Form& form : {kForms[0], kForms[2], kForms[3]}) {
    for (const std::string threads : {"1", "8"}) {
      for (const std::string reuse : {"0", "1"}) {
        SCOPED_TRACE(form.name + ", " + threads + " workers, reuse " + reuse);
        std::vector<std::string> args = form.args;
        args.insert(args.end(), {"--show-output", "--test-threads", threads});
        const auto r = e2e::run({.program = e2e::fixture_program("fixture_capture_blocks"),
                                 .args = args,
                                 .env = {{"SCENARIO_BOOTSTRAP", "1"}, {"SCENARIO_REUSE_THREADS", reuse}}});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string file = saved(r.out, "report." + form.name);
        if (form.name == "json") e2e::expect_json_lines(r.out);
        if (form.name == "junit") e2e::expect_valid_junit_file(file);
        if (!python) continue;
        // The script takes the form's name to choose how to read the file, then expects each
        // output to begin with "own:" and the scenario's name. The rest is compared character by
        // character, as in pooled_1 with 17 KiB of p, a replacement character and a line feed; the
        // two scenarios whose amount of output isn't fixed are matched against a pattern. The set
        // of names must agree too, so a new scenario in the fixture needs an entry in the script.
        const auto check = e2e::run({.program = *python, .args = {"-c", kCaptureBlocksCheck, form.name, file}});
        EXPECT_EQ(check.status, 0) << check.err;
      }
    }
  }
}

}  // namespace

// Each scenario of fixture_stream_operations and exactly what it prints.
const std::map<std::string, std::string> kStreamOperations = {
    {"buffers_stdout", "buffered line\nno line end setvbuf 0"},
    {"closes_stderr", "stderr closed: fprintf -1\n"},
    {"closes_stdout",
     "before the close\nfclose 0; printf -1 EBADF; puts -1; fwrite 0; fclose again -1\nhelper printf -1\n"
     "cout goes on\n"},
    {"reopens_stderr_in_a_missing_folder", "freopen null ENOENT; fprintf after -1\n"},
    {"reopens_stdout_on_a_file", "freopen gave stdout back: yes\n"},
    {"writes_narrow_then_wide", "narrow first\nwprintf -1; fwide -1\n"},
    {"writes_wide_text",
     "wprintf 1\nfputws\nw\nfwprintf stderr text\nfputws stderr\nprintf on wide stdout -1; fwide 1\n"},
    {"objects_cout_rdbuf_swapped_and_given_back", "got: into the string\n"},
    {"objects_cout_rdbuf_left_on_a_buffer_of_its_own", "printf still captured\n"},
    {"objects_failed_states_left_behind", "failed streams\n"},
    {"objects_failed_state_cleared_again", "cleared\n"},
    {"objects_unsynced_from_stdio", "cout printf cout again\nsync was 1, then 0\n"},
    // The program's own conversion is the C library's to apply.
    {"registers_a_printf_conversion", "[own 5]|  6|text\n"},
};

// The format of std::cout, and which streams `stdout` and `stderr` name,
// are the same for every scenario: a scenario running after the one that
// changed them finds them as the run set them.
const std::map<std::string, std::string> kSequentialOnly = {
    {"z_finds_the_objects_as_the_run_set_them", "255    1 3.14159 1234567\nwcout 7654321\ncerr\nclog\n"},
    {"z_finds_the_streams_as_the_run_set_them", "fwide 0 0\nnarrow stderr\n"},
    // The format is one object's too: changing it while other scenarios
    // write through it races with them, as it would in any threaded program.
    {"objects_format_changed", "0xff***0x1\n3.14\n"},
    {"objects_locale_imbued", "1,234,567\n7,654,321\n"},
    // fcloseall flushes and unbuffers every stream of the process, which
    // races with the other threads' use of theirs, as in any threaded program.
    {"calls_fcloseall", "fcloseall 0; wprintf -1; fwide -1 -1\ncout goes on\n"},
    // `stdout` is one variable: while a scenario has another stream in it,
    // scenarios running at the same time write there too.
    {"assigns_stdout", "assigned\n"},
};

// A missing file reads as an empty string, so a scenario that didn't write its file fails the
// comparison with the expected text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scenario closes, reopens, buffers or orients its streams as a plain
// program would; only its own writes feel it, and the next scenario finds
// the streams open, unbuffered, unoriented and captured: on fresh threads
// and on reused ones (SCENARIO_REUSE_THREADS=1), where the next scenario
// runs on the very thread whose streams the last one changed.
TEST(StreamOperations, CloseReopenBufferAndOrientationStayWithTheirScenarioInEveryForm) {
  for (const Form& form : kForms) {
    for (const std::string threads : {"1", "4"}) {
      for (const std::string reuse : {"0", "1"}) {
        SCOPED_TRACE(form.name + " on " + threads + " threads, reuse " + reuse);
        const std::string dir = e2e::temp_dir();
        std::vector<std::string> args = form.args;
        for (const char* arg : {"--show-output", "--test-threads"}) args.push_back(arg);
        args.push_back(threads);
        // These four change something the whole process shares, so they run with one worker alone.
        // The two z_ scenarios of kSequentialOnly are not skipped: they still have to pass on 4
        // workers, but their output isn't compared.
        if (threads != "1")
          args.insert(args.end(), {"--skip", "assigns_stdout", "--skip", "objects_format_changed", "--skip",
                                   "objects_locale_imbued", "--skip", "calls_fcloseall"});
        const auto r = e2e::run(
            {.program = e2e::fixture_program("fixture_stream_operations"),
             .args = args,
             .env = {{"SCENARIO_BOOTSTRAP", "1"}, {"FIXTURE_FILE_DIR", dir}, {"SCENARIO_REUSE_THREADS", reuse}}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        // Text written after stdout was reopened on a file has to end up in that file, from
        // printf, std::cout and puts alike; the console forms are searched below for "into the
        // file" in case it went astray.
        EXPECT_EQ(read_file(dir + "/reopened.txt"), "printf into the file\ncout into the file\nputs into the file\n");
        if (threads == "1") {
          EXPECT_EQ(read_file(dir + "/assigned.txt"), "printf into the assigned file\n");
        }
        std::map<std::string, std::string> expected = kStreamOperations;
        if (threads == "1") expected.insert(kSequentialOnly.begin(), kSequentialOnly.end());
        if (form.name == "json") {
          expect_json_stream(r.out, expected);
        } else if (form.name == "junit") {
          expect_junit_document(r.out, expected);
        } else {
          std::string out = r.out;
          for (const auto& [name, text] : expected) {
            const std::string block = "---- " + name + " stdout ----\n" + text;
            const auto at = out.find(block);
            ASSERT_NE(at, std::string::npos) << name << " in:\n" << r.out;
            out.erase(at, block.size());
          }
          for (const char* escaped : {"lost", "into the file", "hidden", "kept away", "nowhere"})
            EXPECT_EQ(out.find(escaped), std::string::npos) << escaped << " in:\n" << out;
        }
      }
    }
  }
}

// Without capture the same operations act on what the scenario writes to
// the console, and the streams still come back for the next scenario.
TEST(StreamOperations, WithoutCaptureTheNextScenarioStillFindsWorkingStreams) {
  for (const std::string reuse : {"0", "1"}) {
    SCOPED_TRACE("reuse " + reuse);
    const std::string dir = e2e::temp_dir();
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_stream_operations"),
                             .args = {"--no-capture", "--test-threads", "1"},
                             .env = {{"FIXTURE_FILE_DIR", dir}, {"SCENARIO_REUSE_THREADS", reuse}}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir + "/reopened.txt"), "printf into the file\ncout into the file\nputs into the file\n");
    // The scenario's results for its closed stdout are looked for in r.err further down, since
    // they can't be printed to the stream it closed; std::cout still reaches the console after the
    // fclose.
    EXPECT_NE(r.out.find("test closes_stdout ... before the close\ncout goes on\nok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test z_finds_the_streams_as_the_run_set_them ... fwide 0 0\nok\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("fclose 0; printf -1 EBADF; puts -1; fwrite 0; fclose again -1\nhelper printf -1\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("narrow stderr\n"), std::string::npos) << r.err;
  }
}

// Without capture a scenario's standard output waits in a buffer of its
// own, as in a plain program; what it printed before it crashed or asked
// to exit still reaches standard output.
TEST(NoCaptureBuffer, WhatAScenarioPrintedBeforeItsProcessEndedIsWritten) {
  // Switches off the sanitizers' own handlers for these signals, so that in a sanitizer build a
  // crash takes the same course as in a plain build.
  const std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* inherited = std::getenv(name);
    // Options already in the environment are kept and these go after them, where the later setting
    // wins: detect_leaks=0 becomes detect_leaks=0:handle_segv=0 and so on. A variable that is
    // unset or empty gets the new ones alone, without a leading colon.
    env[name] = inherited && *inherited ? std::string(inherited) + ":" + off : off;
  }
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"aborts", "printed before abort\n"},
      {"writes_through_a_bad_pointer", "printed before the bad write\n"},
      {"exits_with_zero", "printed before exit\n"},
      {"aborts_in_a_thread_it_started", "printed before the thread\n"},
  };
  for (const auto& [scenario, printed] : rows) {
    SCOPED_TRACE(scenario);
    const auto r = e2e::run({.program = e2e::fixture_program("fixture_process_faults"),
                             .args = {"--no-capture", "--test-threads", "1", "--exact", scenario},
                             .env = env});
    // An ending other than by a signal or with 101 is wrong, also for exits_with_zero, whose
    // status 0 would make an unfinished run look like a success.
    EXPECT_TRUE(r.signal != 0 || r.status == 101) << r.status;
    // Looked for right behind the scenario's name, so the text must come after the runner's own
    // output and not before it.
    EXPECT_NE(r.out.find("test " + scenario + " ... " + printed), std::string::npos) << r.out;
  }
}

// Fifteen workers print 100,000 lines each at once, through both kinds of
// stream: every line lands in its own scenario's block, once, in order.
TEST(ChattyWorkers, EveryLineLandsInItsOwnBlockOnce) {
  std::map<std::string, std::string> blocks;
  for (int writer = 10; writer <= 24; ++writer) {
    std::string text;
    for (int i = 0; i < 100'000; i += 2) {
      text += "writer " + std::to_string(writer) + " printf " + std::to_string(i) + "\n";
      text += "writer " + std::to_string(writer) + " cout " + std::to_string(i + 1) + "\n";
    }
    blocks["writer_" + std::to_string(writer)] = std::move(text);
  }
  const auto r = e2e::run({.program = e2e::fixture_program("fixture_chatty_workers"),
                           .args = {"--show-output", "--test-threads", "15"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string out = r.out;
  for (const auto& [name, text] : blocks) {
    // The line feed at the end is the one that closes each block in the successes section, after
    // the scenario's own last one.
    const std::string block = "---- " + name + " stdout ----\n" + text + "\n";
    const auto at = out.find(block);
    // The message gives just the name, since the output holds some thirty megabytes.
    ASSERT_NE(at, std::string::npos) << name;
    out.erase(at, block.size());
  }
  // The space matters: the result lines and name lists still hold names such as writer_10, which
  // "writer " doesn't match.
  EXPECT_EQ(out.find("writer "), std::string::npos) << "a line outside its block";
}
