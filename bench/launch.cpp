// Starts one program and reports its wall time and peak memory on file
// descriptor REPORT_FD as "WALL_NS MAXRSS_KIB STATUS". A small launcher, because a
// child's peak memory starts from its parent's: forked from the Python
// driver, every program would report at least the interpreter's size.
//
//   bench_launch REPORT_FD PROGRAM [ARGUMENTS...]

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

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT_FD PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const int report_fd = std::atoi(argv[1]);
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ); rc != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(rc));
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = fdopen(report_fd, "w");
  if (report == nullptr) return 2;
  std::fprintf(report, "%lld %ld %d\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
               usage.ru_maxrss, code);
  std::fclose(report);
  return 0;
}
