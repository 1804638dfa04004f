#include "core/thread_identity.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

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

// The OS keeps 15 bytes of a name; cut on a character boundary.
std::size_t os_name_length(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name = ThreadName{name.data() ? name.data() : "", name.size()};
  char os_name[16];
  const std::size_t n = os_name_length(name);
  std::copy_n(name.data(), n, os_name);
  os_name[n] = '\0';
  pthread_setname_np(pthread_self(), os_name);
}

void clear_current_thread_name() { t_name = ThreadName{}; }

std::uint64_t current_os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string current_thread_name() {
  if (t_name.data) return std::string(t_name.data, t_name.size);
  if (current_os_thread_id() == static_cast<std::uint64_t>(::getpid())) return "main";
  return "<unnamed>";
}

}  // namespace scenario
