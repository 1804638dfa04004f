#pragma once
// Runs a real program as a user would: its own process, real pipes for its
// standard streams (or a pseudo-terminal for standard output), and an exact
// record of what it wrote and how it ended.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  std::string out;     // standard output (or everything the terminal showed)
  std::string err;     // standard error
  int status = -1;     // exit status, when it exited
  int signal = 0;      // the signal that ended it, when one did
  // Killed at the run's time limit; the test has then failed already, with
  // a message naming the program, its arguments and the limit.
  bool timed_out = false;
};

// A signal a test sends to the program while it runs, once the program is
// ready for it: a handshake, never a pause.
struct SignalStep {
  int signal = 0;
  // Sent once the program has written this many lines in all into its
  // ready pipe (descriptor 3, named by the variable FIXTURE_READY_FD) ...
  std::size_t after_ready_lines = 0;
  // ... and its standard output holds this text.
  std::string after_stdout;
  // From then on standard output is not read until the program has ended,
  // so that the program's writes block.
  bool then_stop_reading = false;
};

struct RunSpec {
  std::string program;
  std::vector<std::string> args;
  // Variables set on top of a clean environment (PATH and HOME kept; every
  // SCENARIO_* variable and TERM removed unless set here).
  std::map<std::string, std::string> env;
  bool stdout_pty = false;    // standard output on a pseudo-terminal
  bool close_stdin = false;   // start with standard input closed
  bool close_stdout = false;  // start with standard output closed
  bool close_stderr = false;  // start with standard error closed
  std::optional<std::string> stdout_file;  // standard output into this file
  std::optional<std::string> cwd;  // the working folder it starts in (default: the test's)
  bool stdout_reader_gone = false;  // standard output a pipe whose read end is closed
  // The reader of standard output goes away once it has read this text
  // (what it read is kept in `out`).
  std::optional<std::string> stdout_close_after;
  // Sent in order, each when its conditions hold.
  std::vector<SignalStep> signals;
  // Standard output a pipe in non-blocking mode.
  bool stdout_nonblocking = false;
  // Standard output is read only once its pipe is full (or the program has
  // ended), so the program's writes meet a full pipe.
  bool stdout_late_reader = false;
  // Standard output is read slowly, 16 KiB every 10 ms at most (about
  // 1.6 MB/s), so that a large write keeps its writer waiting.
  bool stdout_slow_reader = false;
  // The program is killed with SIGKILL once standard output shows this text.
  std::optional<std::string> sigkill_after;
  // A program still running this long after its start is killed (SIGKILL)
  // and the test fails, naming what timed out.
  int timeout_seconds = 60;
};

RunResult run(const RunSpec& launch);

// The dashboard program's two scenarios, in registry order.
inline const std::string kNoteEdit = "note_edit_roundtrip_note_content_flows_from_edit_through_dispatch_to_client";
inline const std::string kSummary = "recipient_summary_data_flows_from_client_trait_to_app_layer";

// A program found on PATH, if there is one (tic, xmllint, python3).
std::optional<std::string> find_program(const std::string& name);

// The Python interpreter itself, past any launcher script on the path;
// looked up once.
const std::optional<std::string>& python_interpreter();

// Convenience: the dashboard program, or a fixture program by name.
std::string dashboard_program();
std::string fixture_program(const std::string& name);

// Replaces every "finished in N.NNs" and "<N.NNNs>" time by a fixed text, so
// outputs compare byte for byte.
std::string mask_times(std::string text);

// Whether the runner under test was built with libbacktrace: its reports
// then name where an exception was thrown, and backtrace frames by function
// and file:line.
inline constexpr bool kRunnerSymbolizes = RUNNER_SYMBOLIZES;

// Where a report of an exception thrown at `throw_line` of `file` by the
// scenario at `line`:`column` says it happened: the throw's line, or the
// scenario's position where the runner cannot know it.
inline std::string thrown_at(const std::string& file, int throw_line, int line, int column) {
  if (kRunnerSymbolizes) return file + ":" + std::to_string(throw_line);
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// Replaces the numeric thread id of every "thread 'name' (id)" by "{tid}".
std::string mask_thread_ids(std::string text);

// A sanitizer's own handler would report a crash instead of the runner's
// and end with its own status: these settings leave the signals to the run.
std::map<std::string, std::string> signals_left_to_the_run();

// A fresh temporary folder, removed when the test process ends.
std::string temp_dir();

// A German locale in ISO-8859-1 (',' for the decimal point, '.' between
// thousands, translated system messages in bytes that are not UTF-8), made
// once with localedef into a temporary folder: the environment that lets a
// program set it (LOCPATH) and names it (FIXTURE_LOCALE). Empty, with the
// reason, where localedef or the locale's sources are missing.
struct MadeLocale {
  std::map<std::string, std::string> env;
  std::string missing;
};
const MadeLocale& made_locale();

}  // namespace e2e
