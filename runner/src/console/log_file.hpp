#pragma once
// The run log (--logfile).

#include <memory>
#include <string>
#include <string_view>

#include "core/io_result.hpp"
#include "core/report_path.hpp"

namespace scenario {

// An open run log file; lines are written through to the file as they
// happen, while its descriptor names the file (a scenario may have put a
// file of its own on the number: that is a write error).
class LogFile {
 public:
  static IoResult<std::unique_ptr<LogFile>> create(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() = default;
  IoStatus write_line(std::string_view line);  // line includes its "\n"

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  FileDescriptor fd_;
};

}  // namespace scenario
