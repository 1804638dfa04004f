#include "core/file_identity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace scenario {

std::optional<FileIdentity> FileIdentity::of(int fd) noexcept {
  if (fd < 0) return std::nullopt;
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_BTIME, &st) != 0) {
    // Without statx (an old kernel, a filter that refuses it): what fstat knows.
    struct stat plain {};
    if (::fstat(fd, &plain) != 0) return std::nullopt;
    return FileIdentity{plain.st_dev, plain.st_ino};
  }
  FileIdentity identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  if (st.stx_mask & STATX_BTIME) {
    identity.born_seconds = st.stx_btime.tv_sec;
    identity.born_nanoseconds = st.stx_btime.tv_nsec;
  }
  // Birth times come from a clock that moves in ticks: two files made within
  // one share it. Refused on some file systems and on O_PATH descriptors.
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) identity.generation = static_cast<std::uint32_t>(generation);
  return identity;
}

bool FileIdentity::named_by(int fd) const noexcept {
  const std::optional<FileIdentity> now = of(fd);
  return now && *now == *this;
}

}  // namespace scenario
