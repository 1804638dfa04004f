#include "process/report_temporary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace scenario {
namespace {

char g_name[256];
std::atomic<int> g_folder_fd{-1};
// The folder the descriptor named: a scenario may have closed it and opened
// another folder on its number, where nothing is the runner's to remove.
dev_t g_folder_device = 0;
ino_t g_folder_inode = 0;

bool still_the_folder(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == g_folder_device && st.st_ino == g_folder_inode;
}

}  // namespace

void remove_at_abnormal_end(int folder_fd, const char* name) noexcept {
  g_folder_fd = -1;
  if (name == nullptr || *name == '\0' || std::strlen(name) >= sizeof g_name) return;
  struct stat st {};
  if (::fstat(folder_fd, &st) != 0) return;
  std::strcpy(g_name, name);
  g_folder_device = st.st_dev;
  g_folder_inode = st.st_ino;
  g_folder_fd = folder_fd;
}

void forget_report_temporary() noexcept { g_folder_fd = -1; }

void remove_report_temporary() noexcept {
  const int folder = g_folder_fd.exchange(-1);
  if (folder >= 0 && still_the_folder(folder)) (void)::unlinkat(folder, g_name, 0);
}

}  // namespace scenario
