#include "process/report_temporary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace scenario {
namespace {

char g_name[256];
std::atomic<int> g_folder_fd{-1};

}  // namespace

void remove_at_abnormal_end(int folder_fd, const char* name) noexcept {
  g_folder_fd = -1;
  if (name == nullptr || *name == '\0' || std::strlen(name) >= sizeof g_name) return;
  std::strcpy(g_name, name);
  g_folder_fd = folder_fd;
}

void forget_report_temporary() noexcept { g_folder_fd = -1; }

void remove_report_temporary() noexcept {
  const int folder = g_folder_fd.exchange(-1);
  if (folder >= 0) (void)::unlinkat(folder, g_name, 0);
}

}  // namespace scenario
