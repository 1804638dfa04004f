// Starts one program, drains its standard output and reports on file
// descriptor REPORT_FD "WALL_NS MAXRSS_KIB STATUS FIRST_BYTE_NS OUT_BYTES CPU_NS":
// the wall time, the peak memory, the exit status, the time until the first
// byte of output arrived (-1 if none), the bytes of output and the CPU time
// (user and system) the program took. A small
// launcher, because a child's peak memory starts from its parent's: forked
// from the Python driver, every program would report at least the
// interpreter's size; and a reader in C++ drains the pipe at full speed.
//
//   bench_launch REPORT_FD [--stdout-null | --stdout-file FILE] [--preload LIBRARY] PROGRAM [ARGUMENTS...]
//
// --stdout-null gives the program /dev/null instead of a pipe, --stdout-file
// a regular file (created or emptied); --preload
// puts LIBRARY into the program's LD_PRELOAD (not the launcher's own).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long long nanoseconds(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::vector<char*> child_environment(const char* preload, std::string& preload_entry) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (preload == nullptr || std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  if (preload != nullptr) {
    preload_entry = std::string("LD_PRELOAD=") + preload;
    env.push_back(preload_entry.data());
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s REPORT_FD [--stdout-null | --stdout-file FILE] [--preload LIBRARY] PROGRAM [ARGUMENTS...]\n",
                 argv[0]);
    return 2;
  }
  const int report_fd = std::atoi(argv[1]);
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  int first = 2;
  bool to_null = false;
  const char* to_file = nullptr;
  const char* preload = nullptr;
  for (;;) {
    if (first < argc && std::string_view(argv[first]) == "--stdout-null") {
      to_null = true;
      ++first;
    } else if (first + 1 < argc && std::string_view(argv[first]) == "--stdout-file") {
      to_file = argv[first + 1];
      first += 2;
    } else if (first + 1 < argc && std::string_view(argv[first]) == "--preload") {
      preload = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  if (first >= argc) return 2;

  int out[2] = {-1, -1};
  if (to_file) {
    out[1] = ::open(to_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out[1] < 0) return 2;
  } else if (to_null) {
    out[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string preload_entry;
  std::vector<char*> env = child_environment(preload, preload_entry);

  const auto start = Clock::now();
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[first], &actions, nullptr, argv + first, env.data()); rc != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[first], std::strerror(rc));
    return 2;
  }
  ::close(out[1]);
  long long first_byte = -1;
  unsigned long long out_bytes = 0;
  if (!to_null && !to_file) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (first_byte < 0) first_byte = nanoseconds(Clock::now() - start);
      out_bytes += static_cast<unsigned long long>(n);
    }
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  const long long wall = nanoseconds(Clock::now() - start);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = fdopen(report_fd, "w");
  if (report == nullptr) return 2;
  const auto cpu = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000LL; };
  std::fprintf(report, "%lld %ld %d %lld %llu %lld\n", wall, usage.ru_maxrss, code, first_byte, out_bytes,
               cpu(usage.ru_utime) + cpu(usage.ru_stime));
  std::fclose(report);
  return 0;
}
