/*
 * Keeps descriptors 0 to 2 occupied and controls how SIGPIPE reaches the process and its threads.
 * Installing the handler saves the earlier disposition in a global and blocks the signal on the
 * calling thread; stepping aside puts that disposition back and unblocks. The guard class opens
 * the mask for a while on a thread that had it blocked.
 */
#include "process/standard_descriptors.hpp"

#include "core/fd_write.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace scenario {
namespace {

// Only EBADF means closed; another fcntl error counts as open, so the descriptor is left alone.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void occupy(int fd) {
  const int opened = ::open("/dev/null", O_RDONLY);
  // open returns the lowest free number: with 0 open and 1 closed it gives 1 itself, and nothing
  // is left to move.
  if (opened < 0 || opened == fd) return;
  ::dup2(opened, fd);
  ::close(opened);
}

sigset_t sigpipe_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_blocked() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  return sigismember(&current, SIGPIPE) == 1;
}

extern "C" void ignore_sigpipe(int) {}

struct sigaction g_sigpipe_before;
bool g_sigpipe_installed = false;

}  // namespace

void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (!is_open(fd)) occupy(fd);
}

void install_sigpipe_handler() {
  struct sigaction action {};
  action.sa_handler = &ignore_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction before {};
  // Saved on the first success only: a second call would record this handler as the earlier
  // disposition.
  if (::sigaction(SIGPIPE, &action, &before) == 0 && !g_sigpipe_installed) {
    g_sigpipe_before = before;
    g_sigpipe_installed = true;
  }
  const sigset_t set = sigpipe_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void sigpipe_step_aside() noexcept {
  if (g_sigpipe_installed) ::sigaction(SIGPIPE, &g_sigpipe_before, nullptr);
  unblock_sigpipe_in_this_thread();
}

void unblock_sigpipe_in_this_thread() {
  const sigset_t set = sigpipe_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SigpipeUnblocked::SigpipeUnblocked() : was_blocked_(sigpipe_blocked()) {
  if (was_blocked_) {
    // Must precede the unblocking, or a SIGPIPE left pending while blocked would be delivered at
    // that moment.
    discard_pending_sigpipe();
    unblock_sigpipe_in_this_thread();
  }
}

SigpipeUnblocked::~SigpipeUnblocked() {
  if (!was_blocked_) return;
  const sigset_t set = sigpipe_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace scenario
