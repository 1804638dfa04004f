#include "core/thread_identity.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

#include "scenario/thread.hpp"

namespace scenario {
namespace {
thread_local std::optional<std::string> t_name;

// The OS keeps 15 bytes of a name; cut on a character boundary.
std::string os_name(const std::string& name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}
}  // namespace

void set_current_thread_name(const std::string& name) {
  t_name = name;
  pthread_setname_np(pthread_self(), os_name(name).c_str());
}

void clear_current_thread_name() { t_name.reset(); }

std::uint64_t current_os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string current_thread_name() {
  if (t_name) return *t_name;
  if (current_os_thread_id() == static_cast<std::uint64_t>(::getpid())) return "main";
  return "<unnamed>";
}

}  // namespace scenario
