#pragma once
// A file that replaces another only once it is whole: it is written under a
// temporary name in the same folder and renamed into place, so the path
// holds the previous file or the complete new one, never a part, whenever
// the process ends.

#include <memory>
#include <string>

#include "core/io_result.hpp"

namespace scenario {

class ReplacementFile {
 public:
  // Creates the temporary file beside `path` (beside the file a symbolic
  // link names). A path that is not a regular file (a device, a pipe), one
  // under /dev or /proc, or one in a folder where no file can be created, is
  // written in place.
  static IoResult<std::unique_ptr<ReplacementFile>> create(const std::string& path);

  // Removes the temporary file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return fd_; }
  // Renames the temporary file into place; later calls do nothing.
  IoStatus commit();

 private:
  ReplacementFile(int fd, std::string target, std::string temporary)
      : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

  int fd_;
  std::string target_;
  std::string temporary_;  // empty when written in place, or once committed
};

}  // namespace scenario
