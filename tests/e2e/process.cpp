/*
 * Starts a program as a child process, feeds it the environment, descriptors and signals a test
 * asks for, and collects its output and the way it ended. `run` does the work: it sets up pipes or
 * a pseudo-terminal, forks, and then loops over `poll`, sending signals and limiting the time
 * until the streams end or the program is gone. The remaining helpers build on it or serve the
 * tests around it: they look up programs, mask changing text, and provide temporary folders and a
 * compiled locale. Those that are costly keep their first result in a function-local static.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

// Variables in `extra` win: the inherited entry of the same name is skipped and the new one
// appended, so no name from `extra` occurs twice. Terminal variables and those starting with
// `SCENARIO_` are dropped too, unless `extra` supplies them.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An entry without `=` gives `npos`, and the whole entry then counts as the name.
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("SCENARIO_", 0) == 0 || name == "TERM" || name == "TERMINFO" || name == "TERMINFO_DIRS" ||
        name == "MSYSCON" || extra.count(name))
      continue;
    env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Does a single read, so one busy stream cannot keep the loop in `run` from its other duties.
// `open` becomes false at end of file or on a lasting error; after EINTR or EAGAIN it stays true
// and the next round tries again.
void drain(int fd, std::string& into, bool& open, std::size_t at_most = 65536) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, std::min(at_most, sizeof buf));
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;  // EIO on a pseudo-terminal means the other side closed
  }
}

// Within one atomic write of full: a writer must wait (or fail) now.
bool pipe_nearly_full(int fd) {
  int queued = 0;
  // On something that is not a pipe this is -1 and the answer is false. With a capacity of 65536
  // and a `PIPE_BUF` of 4096, the pipe counts as nearly full from 61440 queued bytes on.
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  return ::ioctl(fd, FIONREAD, &queued) == 0 && capacity > 0 && queued + PIPE_BUF >= capacity;
}

// A run that reached its time limit fails the test with what it ran and for
// how long, so that the failure is not only a status of -1.
void report_time_out(const RunSpec& launch) {
  // The arguments are joined by plain spaces without quoting: text for a reader, not a command to
  // paste.
  std::string command = launch.program;
  for (const std::string& arg : launch.args) command += " " + arg;
  ADD_FAILURE() << "timed out: `" << command << "` was still running after " << launch.timeout_seconds
                << " s, its time limit, and was killed";
}

}  // namespace

RunResult run(const RunSpec& launch) {
  // -1 marks an end that does not exist, and the closing code further down tests for it.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  int pty_master = -1;
  int pty_slave = -1;
  // The terminal takes precedence over a file, and a file over a closed stdout. The child branches
  // in the same order and has to stay in step.
  if (launch.stdout_pty) {
    struct termios tio {};
    cfmakeraw(&tio);  // no line-ending translation: the bytes are the program's
    if (::openpty(&pty_master, &pty_slave, nullptr, &tio, nullptr) != 0) throw std::runtime_error("openpty");
  } else if (!launch.stdout_file && !launch.close_stdout) {
    // O_CLOEXEC makes `execve` close the original descriptors, while the copies `dup2` puts on 1
    // and 2 stay open. A stray write end left in the program would delay end of file here.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Closed before the fork, so the pipe has no reader from the start and the program's first
    // write to it fails.
    if (launch.stdout_reader_gone) {
      ::close(out_pipe[0]);
      out_pipe[0] = -1;
    }
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int ready_pipe[2] = {-1, -1};
  if (!launch.signals.empty() && ::pipe2(ready_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  // `argv` and `envp` point into `args` and `env`, which must not change until `execve`. They are
  // built before the fork because allocating in the child could hang on a lock another thread held
  // at that moment.
  std::vector<std::string> args{launch.program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> extra_env = launch.env;
  // `emplace` leaves a value the test set itself in place. The number matches the descriptor the
  // child prepares below.
  if (ready_pipe[1] >= 0) extra_env.emplace("FIXTURE_READY_FD", "3");
  std::vector<std::string> env = child_environment(extra_env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // The child makes plain system calls until `execve`. An ignored SIGPIPE would survive that call,
  // hence the reset to the default.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // The program gets its standard output and nothing more: a spare copy
    // of the terminal's or the file's descriptor would outlive its own.
    if (launch.stdout_pty) {
      ::setsid();
      ::dup2(pty_slave, 1);
      ::close(pty_master);
      // If the terminal already is descriptor 1, `dup2` did nothing and closing it would take away
      // the program's stdout.
      if (pty_slave != 1) ::close(pty_slave);
    } else if (launch.stdout_file) {
      // Opened before the `chdir` below, so a relative path is resolved against the test process's
      // folder, not `launch.cwd`.
      const int fd = ::open(launch.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd != 1) {
        ::dup2(fd, 1);
        ::close(fd);
      }
    } else if (launch.close_stdout) {
      ::close(1);
    } else {
      ::dup2(out_pipe[1], 1);
      // The flag belongs to the write end's open file; the read end in this process stays
      // blocking.
      if (launch.stdout_nonblocking) ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    if (launch.close_stderr) {
      ::close(2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    // The signals a test sends reach the program as they would from a
    // terminal or a CI runner, whatever this test process inherited (a
    // shell's background job starts with SIGINT ignored).
    for (const SignalStep& step : launch.signals) {
      ::signal(step.signal, SIG_DFL);
      // Both an ignored signal and a blocked one are inherited through `execve`, so the mask is
      // cleared as well as the handler.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, step.signal);
      ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
    // `dup2` onto the same number does nothing and would leave close-on-exec set, so that case
    // clears the flag by hand. In the other case the copy comes without it. Whatever held 3 before
    // is no longer needed, as 1 and 2 are already set up.
    if (ready_pipe[1] == 3) ::fcntl(3, F_SETFD, 0);
    else if (ready_pipe[1] >= 0) ::dup2(ready_pipe[1], 3);
    if (launch.close_stdin) ::close(0);
    // `_exit` skips the exit handlers and static destructors copied from the test process;
    // `~TempBase` among them would delete a folder the parent still uses. Status 127 stands for a
    // failed `chdir` or `execve`.
    if (launch.cwd && ::chdir(launch.cwd->c_str()) != 0) ::_exit(127);
    ::execve(launch.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  // Stays -1 when stdout goes to a file, is closed or has lost its reader; `out_open` is then
  // false from the start.
  int out_fd = launch.stdout_pty ? pty_master : out_pipe[0];
  // As long as this process held a write end itself, its reads would never see end of file.
  if (launch.stdout_pty) ::close(pty_slave);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (ready_pipe[1] >= 0) ::close(ready_pipe[1]);

  RunResult result;
  bool out_open = out_fd >= 0;
  bool err_open = true;
  bool ready_open = ready_pipe[0] >= 0;
  bool out_paused = false;
  std::string ready_lines;
  std::size_t next_signal = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeout_seconds);
  int wstatus = 0;
  bool reaped = false;
  bool out_held = launch.stdout_late_reader;
  // One read of at most 16 KiB every 10 ms, about 1.6 MB per second. The limit falls away once the
  // program has ended.
  constexpr auto kSlowPace = std::chrono::milliseconds(10);
  auto next_slow_read = std::chrono::steady_clock::now();
  while (out_open || err_open) {
    // The late reader starts once the pipe is nearly full, or the program has ended without
    // filling it. After that it is never held again.
    if (out_held) out_held = !pipe_nearly_full(out_fd) && !reaped;
    const auto now = std::chrono::steady_clock::now();
    const bool slow_wait = launch.stdout_slow_reader && !reaped && now < next_slow_read;
    const bool read_out = out_open && !out_held && !out_paused && !slow_wait;
    // `poll` skips a negative descriptor and reports no events for it, so the positions 0, 1 and 2
    // stay fixed for stdout, stderr and the ready pipe.
    pollfd fds[3] = {{read_out ? out_fd : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {ready_open ? ready_pipe[0] : -1, POLLIN, 0}};
    // The wait is bounded so that a silent program still gets its exit, the deadline and the fill
    // level of the pipe checked.
    const int ready = ::poll(fds, 3, slow_wait ? 1 : 100);
    if (ready > 0) {
      if (fds[0].revents) {
        drain(out_fd, result.out, out_open, launch.stdout_slow_reader && !reaped ? 16 * 1024 : 65536);
        if (launch.stdout_slow_reader) next_slow_read = std::chrono::steady_clock::now() + kSlowPace;
        // Searches all output so far, not just the latest piece, so a marker split over two reads
        // is found.
        if (out_open && launch.stdout_close_after && result.out.find(*launch.stdout_close_after) != std::string::npos) {
          ::close(out_fd);
          out_fd = -1;
          out_open = false;
        }
        if (out_open && launch.sigkill_after && result.out.find(*launch.sigkill_after) != std::string::npos)
          ::kill(pid, SIGKILL);
      }
      if (fds[1].revents) drain(err_pipe[0], result.err, err_open);
      if (fds[2].revents) drain(ready_pipe[0], ready_lines, ready_open);
    }
    // Steps go out strictly in order, and several may go in one round. With one ready line
    // received, a step that needs 1 can be sent while a following one that needs 2 waits.
    while (next_signal < launch.signals.size()) {
      const SignalStep& step = launch.signals[next_signal];
      const auto lines = static_cast<std::size_t>(std::count(ready_lines.begin(), ready_lines.end(), '\n'));
      if (lines < step.after_ready_lines || result.out.find(step.after_stdout) == std::string::npos) break;
      ::kill(pid, step.signal);
      if (step.then_stop_reading) out_paused = true;
      ++next_signal;
    }
    // A pseudo-terminal stays readable until every holder closes it; stop
    // reading once the program has ended and nothing is left.
    if (!reaped && ::waitpid(pid, &wstatus, WNOHANG) == pid) {
      // A paused stdout is released, and `continue` gives the loop another chance to read what the
      // program left behind.
      reaped = true;
      out_paused = false;
      continue;
    }
    // A descendant may still hold a pipe open, so end of file might not come. An empty `poll`
    // after the exit is taken as the end of the output.
    if (reaped && ready == 0 && !out_held) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
  }
  // Reached after the deadline's kill, or when both streams closed before the exit was noticed. It
  // fetches the status and leaves no zombie.
  if (!reaped) ::waitpid(pid, &wstatus, 0);
  if (out_fd >= 0) ::close(out_fd);
  ::close(err_pipe[0]);
  if (ready_pipe[0] >= 0) ::close(ready_pipe[0]);
  // Exactly one of the two applies to an ended program; the other field keeps its default.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (result.timed_out) report_time_out(launch);
  return result;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  // For `/a:/b` the pieces are 0 to 2 and 3 to 5; then `start` is 6, past the size of 5, and the
  // loop ends. Empty entries are skipped and not taken as the current folder.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

const std::optional<std::string>& python_interpreter() {
  static const std::optional<std::string> python = []() -> std::optional<std::string> {
    const auto launcher = find_program("python3");
    if (!launcher) return std::nullopt;
    // `python3` on the PATH may be a wrapper, so it is asked for the interpreter behind it.
    // `end=''` keeps a newline out of the path, and if the question fails the launcher itself is
    // used.
    const auto r = run({.program = *launcher, .args = {"-c", "import sys; print(sys.executable, end='')"}});
    if (r.status != 0 || r.out.empty()) return launcher;
    return r.out;
  }();
  return python;
}

std::string dashboard_program() { return DASHBOARD_PROGRAM; }
std::string fixture_program(const std::string& name) { return std::string(SCENARIO_BIN_DIR) + "/" + name; }

std::string mask_times(std::string text) {
  // Totals have two decimals and single scenarios three. A time in another format stays unmasked
  // and makes the comparison fail.
  static const std::regex suite("finished in [0-9]+\\.[0-9]{2}s");
  static const std::regex exec("<[0-9]+\\.[0-9]{3}s>");
  text = std::regex_replace(text, suite, "finished in {time}");
  return std::regex_replace(text, exec, "<{time}>");
}

std::string mask_thread_ids(std::string text) {
  // The quote that closes the thread's name is part of the pattern, so a bare number in
  // parentheses elsewhere is left alone.
  static const std::regex id("' \\([0-9]+\\)");
  return std::regex_replace(text, id, "' ({tid})");
}

std::map<std::string, std::string> signals_left_to_the_run() {
  // Appended after inherited options, because the sanitizers let a later setting override an
  // earlier one; the test runner's other options stay in force.
  const std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* inherited = std::getenv(name);
    env[name] = inherited && *inherited ? std::string(inherited) + ":" + off : off;
  }
  return env;
}

namespace {

// The test process's temporary folder, removed by its destructor as static
// objects are destroyed: the path is still alive then. (An exit hook
// registered inside the path's initialiser runs after the path itself was
// destroyed, and removed nothing.)
class TempBase {
 public:
  TempBase() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scenario-e2e-XXXXXX").string();
    // `mkdtemp` creates the folder and writes its final name over the X's in `pattern`, so `path_`
    // can only be set afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // A second owner would remove the folder while the first still used it.
  TempBase(const TempBase&) = delete;
  TempBase& operator=(const TempBase&) = delete;
  ~TempBase() {
    // The overload with an error code does not report failure by throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string temp_dir() {
  // Created on the first call. Each call then returns a new folder, named 1, 2 and so on, that
  // lasts until the process's static objects are destroyed.
  static const TempBase base;
  static int counter = 0;
  const auto dir = base.path() / std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir.string();
}

const MadeLocale& made_locale() {
  // The attempt is made once and a failure is kept too: the first member is then empty and the
  // second says why, so callers can tell the cases apart.
  static const MadeLocale made = [] {
    const std::string name = "de_DE.ISO-8859-1";
    const std::optional<std::string> localedef = find_program("localedef");
    if (!localedef) return MadeLocale{{}, "no localedef on PATH"};
    const std::string folder = temp_dir();
    // The slash in the output argument makes localedef write a folder there, which `LOCPATH` and
    // the locale's name together point to.
    const auto r = run({.program = *localedef, .args = {"-i", "de_DE", "-f", "ISO-8859-1", folder + "/" + name}});
    // localedef ends with 1 for mere warnings; the compiled categories tell.
    if (!std::filesystem::exists(folder + "/" + name + "/LC_NUMERIC"))
      return MadeLocale{{}, "localedef could not make " + name + ": " + r.err};
    return MadeLocale{{{"LOCPATH", folder}, {"FIXTURE_LOCALE", name}}, ""};
  }();
  return made;
}

}  // namespace e2e
