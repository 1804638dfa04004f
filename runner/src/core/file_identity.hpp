#pragma once
// What a descriptor of the runner's names, checked before the runner writes
// to it or closes it: a scenario may close the runner's descriptors and open
// files of its own that take their numbers. Device and inode alone do not
// tell: a report's temporary without a name whose last descriptor a
// scenario closed frees its inode, and the next file created may get the
// same number. The inode's generation (which the file system gives each
// new file on a reused inode, where it keeps one) and the file's birth time
// tell the two apart.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace scenario {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t born_seconds = 0;  // 0 where the file system keeps no birth time
  std::uint32_t born_nanoseconds = 0;
  std::uint32_t generation = 0;  // 0 where the file system keeps none

  // Async-signal-safe, both.
  static std::optional<FileIdentity> of(int fd) noexcept;
  bool named_by(int fd) const noexcept;

  bool operator==(const FileIdentity&) const = default;
};

}  // namespace scenario
