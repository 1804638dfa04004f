// The failure report of a failed check: exact bytes, where it goes, and the
// once-per-process backtrace note. Each case runs in a fresh child process,
// because the note is process-wide state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "core/capture.hpp"
#include "core/thread_identity.hpp"
#include "scenario/check.hpp"
#include "scenario/thread.hpp"

namespace {

using namespace scenario;

// Reports are compared with this text byte for byte, closing newline included. It is wanted in the
// first report of a process and must be missing from later ones.
const std::string kNote = "note: run with `SCENARIO_BACKTRACE=1` environment variable to display a backtrace\n";

// Runs `body` in a freshly started child, which exits 0 when body returns
// true; the child re-executes the test program, so no earlier test has used
// the note.
#define EXPECT_IN_CHILD(body)                                 \
  do {                                                        \
    GTEST_FLAG_SET(death_test_style, "threadsafe");           \
    EXPECT_EXIT(std::_Exit((body)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (0)

// Installs a fresh buffer as the current capture, runs `check`, swallows the CheckFailure it
// throws and returns what was written meanwhile. Other exception types are not caught. The
// eight-thread test calls this from all its threads at once, so it relies on each thread having a
// capture of its own.
std::string capture_failure(const std::function<void()>& check) {
  auto buffer = std::make_shared<CaptureBuffer>();
  set_current_capture(buffer);
  try {
    check();
  } catch (const CheckFailure&) {
  }
  // Ends the capture so that later output of this thread no longer lands in the buffer. The local
  // shared pointer still holds the buffer for the read that follows.
  set_current_capture(nullptr);
  return buffer->contents();
}

// Outside the test macro: a check written inside a macro argument takes the
// position of that macro.
bool reports_into_capture_with_one_note() {
    // The report header carries both the thread's name and its system id, so the name is fixed
    // here and the id is read from the thread that will fail.
    set_current_thread_name("my_scenario");
    const std::string id = std::to_string(current_os_thread_id());
    // `__LINE__ + 1` is the line of the first check, so that statement must stay directly below
    // this one.
    const std::string at = std::string("panicked at ") + __FILE__ + ":" + std::to_string(__LINE__ + 1);
    const std::string first = capture_failure([] { SCENARIO_CHECK_EQ(1, 2, "numbers differ"); });
    const std::string second = capture_failure([] { SCENARIO_CHECK(false, "second failure"); });
    // Raises the number after the last colon by one: "panicked at f.cpp:12" becomes "panicked at
    // f.cpp:13". The second check must therefore stand on the line right after the first.
    const std::string next_line = at.substr(0, at.rfind(':') + 1) + std::to_string(std::stoi(at.substr(at.rfind(':') + 1)) + 1);
    // 52 is the column where the check macro starts in its line: 4 spaces, 26 characters up to the
    // call, 16 for the call and 5 for the lambda's opening come before it. Renaming the variable
    // or reindenting changes it.
    const std::string want_first = "\nthread 'my_scenario' (" + id + ") " + at +
                                   ":52:\nassertion `left == right` failed: numbers differ\n  left: 1\n right: 2\n" + kNote;
    // The column is one higher because `second` is one letter longer than `first`. No note is
    // expected, since the first failure has used it up.
    const std::string want_second = "\nthread 'my_scenario' (" + id + ") " + next_line + ":53:\nsecond failure\n";
    // The parent learns only pass or fail from the exit status, so the child prints both reports
    // when either differs.
    if (first != want_first || second != want_second) std::fprintf(stderr, "%s|%s", first.c_str(), second.c_str());
    return first == want_first && second == want_second;
}

TEST(FailureReport, IntoTheCaptureBufferWithTheNoteOnlyOnce) { EXPECT_IN_CHILD(reports_into_capture_with_one_note); }

TEST(FailureReport, OntoStandardErrorWithoutACapture) {
  // The main thread of the child has no capture and no name of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check stands inside a macro argument, so file, line and column are left open in the
  // pattern. The parentheses around the thread id are escaped to match literally.
  EXPECT_EXIT(
      {
        try {
          SCENARIO_CHECK(false, "on stderr");
        } catch (const CheckFailure&) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "\nthread 'main' \\([0-9]+\\) panicked at .*:[0-9]+:[0-9]+:\non stderr\nnote: run with");
}

TEST(FailureReport, NotePrintedOnceWhenTwoThreadsFailAtOnce) {
  EXPECT_IN_CHILD([] {
    // Each thread writes only its own element, and the elements are read after all joins, so no
    // lock is needed.
    std::string reports[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] { reports[i] = capture_failure([] { SCENARIO_CHECK(false, "boom"); }); });
    for (auto& t : threads) t.join();
    int notes = 0;
    for (const auto& r : reports) {
      if (r.find(kNote) != std::string::npos) ++notes;
      // These threads never set a name, so each report must begin with the placeholder. Comparing
      // with 0 also refuses text in front of the header.
      if (r.find("\nthread '<unnamed>' (") != 0) return false;
    }
    // No note at all fails here just as two notes do.
    return notes == 1;
  });
}

TEST(FailureReport, BacktraceReplacesTheNoteWhenSwitchedOn) {
  EXPECT_IN_CHILD([] {
    // Set before the first failure of the child, and only there: the parent's environment stays as
    // it was.
    setenv("SCENARIO_BACKTRACE", "1", 1);
    const std::string r = capture_failure([] { SCENARIO_CHECK(false, "with a backtrace"); });
    // The trace heading has to follow the message directly, and the note must be absent
    // altogether.
    return r.find("with a backtrace\nstack backtrace:\n") != std::string::npos && r.find(kNote) == std::string::npos;
  });
}

TEST(FailureReport, NamesAreNeverCutShort) {
  EXPECT_IN_CHILD([] {
    // 75 characters is far beyond the 15 that Linux keeps for a thread's name, so a name read back
    // from the system would come out short.
    const std::string name(75, 'n');
    set_current_thread_name(name);
    // The closing quote and the parenthesis are part of the searched text, so a shortened name
    // cannot match.
    return capture_failure([] { SCENARIO_CHECK(false, "x"); }).find("thread '" + name + "' (") != std::string::npos;
  });
}

TEST(CheckMessages, EachKindHasItsExactText) {
  struct Case {
    std::function<void()> check;
    std::string message;
  };
  const std::vector<int> one{1};
  // Each message is compared whole. Strings appear quoted and escaped, optionals as Some(...) or
  // None, and a matcher as its own source text, so reformatting the lambda in the matcher row
  // changes the expected message.
  const Case cases[] = {
      {[] { SCENARIO_CHECK_EQ(std::string("a\"b"), std::string("a\tb")); },
       "assertion `left == right` failed\n  left: \"a\\\"b\"\n right: \"a\\tb\""},
      {[] { SCENARIO_CHECK_NE(3, 3, "must differ"); }, "assertion `left != right` failed: must differ\n  left: 3\n right: 3"},
      {[] { SCENARIO_CHECK_MATCHES(7, [](int v) { return v < 5; }); },
       "assertion `left matches right` failed\n  left: 7\n right: [](int v) { return v < 5; }"},
      {[] { SCENARIO_CHECK(false, "exactly this"); }, "exactly this"},
      {[] { (void)SCENARIO_VALUE_OF(std::optional<int>()); }, std::string(absent_value_message)},
      {[&] { (void)SCENARIO_ELEMENT_AT(one, 3); }, "index out of bounds: the len is 1 but the index is 3"},
      {[] { SCENARIO_CHECK_EQ(std::optional<std::string>("x"), std::optional<std::string>(), "opt"); },
       "assertion `left == right` failed: opt\n  left: Some(\"x\")\n right: None"},
      {[] { SCENARIO_CHECK_EQ(std::vector<std::string>{"Hoodie"}, (std::vector<std::string>{"Hoodie", "Poster"})); },
       "assertion `left == right` failed\n  left: [\"Hoodie\"]\n right: [\"Hoodie\", \"Poster\"]"},
  };
  for (const Case& c : cases) {
    try {
      c.check();
      // Reached only when the check did not throw; without it such a row would pass unnoticed.
      ADD_FAILURE() << "did not fail: " << c.message;
    } catch (const CheckFailure& f) {
      EXPECT_EQ(f.message(), c.message);
    }
  }
}

TEST(CheckPositions, AFailureNamesWhereItsCheckStands) {
  // Counts from this line to the check two lines below; a line put between them breaks the
  // expectation.
  const unsigned line = __LINE__ + 2;
  try {
    SCENARIO_CHECK(false, "here");
  } catch (const CheckFailure& f) {
    EXPECT_EQ(f.where().file, __FILE__);
    EXPECT_EQ(f.where().line, line);
    // Columns count from 1, so the check after four spaces of indentation starts at 5.
    EXPECT_EQ(f.where().column, 5u);
  }
}

}  // namespace
