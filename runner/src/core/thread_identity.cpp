#include "core/thread_identity.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "scenario/thread.hpp"

namespace scenario {
namespace {
// Trivially destructible: a thread_local with a destructor costs every
// thread that touches it a registration at its exit.
struct ThreadName {
  const char* data = nullptr;  // null: no name given
  std::size_t size = 0;
};
thread_local ThreadName t_name;

constexpr std::size_t kOsNameSize = 16;
// The shortened name this thread last gave itself; empty on a new thread,
// whose name is its creator's.
thread_local char t_os_name_set[kOsNameSize] = {};

// The OS keeps 15 bytes of a name; cut on a character boundary.
std::size_t os_name_length(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name = ThreadName{name.data() ? name.data() : "", name.size()};
  char os_name[kOsNameSize];
  const std::size_t n = os_name_length(name);
  std::copy_n(name.data(), n, os_name);
  os_name[n] = '\0';
  // A reused worker whose next scenario shares the shortened name (names
  // alike in their first 15 bytes) needs no rename, which costs the kernel
  // several times what reading the name does; but the scenario may have
  // renamed its thread, so the name is read back rather than remembered.
  if (std::strcmp(os_name, t_os_name_set) == 0) {
    char current[kOsNameSize] = {};
    if (::prctl(PR_GET_NAME, current) == 0 && std::strncmp(current, os_name, kOsNameSize) == 0) return;
  }
  if (pthread_setname_np(pthread_self(), os_name) == 0) std::copy_n(os_name, n + 1, t_os_name_set);
}

void clear_current_thread_name() { t_name = ThreadName{}; }

std::uint64_t current_os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string current_thread_name() {
  if (t_name.data) return std::string(t_name.data, t_name.size);
  if (current_os_thread_id() == static_cast<std::uint64_t>(::getpid())) return "main";
  return "<unnamed>";
}

}  // namespace scenario
