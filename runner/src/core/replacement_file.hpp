#pragma once
// A file that replaces another only once it is whole: it is written under a
// temporary name in the same folder and renamed into place, so the path
// holds the previous file or the complete new one, never a part, whenever
// the process ends.

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/io_result.hpp"
#include "core/report_path.hpp"

namespace scenario {

class ReplacementFile {
 public:
  // A file without a name (O_TMPFILE) where the file system has them, linked
  // in at the commit; else a name no other user can guess. Tests choose
  // the second to try it on any file system.
  enum class Temporary { UnnamedWherePossible, Named };

  // Creates the temporary file beside the file `path` leads to (beside the
  // file a symbolic link names; a link the shared-folder rule refuses is an
  // error). A path that is not a regular file (a device, a pipe), one under
  // /dev or /proc, or one in a folder where no file can be created, is
  // written in place.
  static IoResult<std::unique_ptr<ReplacementFile>> create(const std::string& path,
                                                            Temporary kind = Temporary::UnnamedWherePossible);

  // Removes the temporary file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return file_.get(); }
  // Renames the temporary file into place; later calls do nothing.
  IoStatus commit();

  // The temporary's name in its folder while it has one (empty otherwise:
  // written in place, committed, or a file without a name until the
  // commit), for an ending that runs no destructor:
  // unlinkat(folder_fd(), temporary_name(), 0).
  int folder_fd() const { return at_.folder.get(); }
  const char* temporary_name() const { return temporary_.c_str(); }

 private:
  ReplacementFile(int fd, ReportPath at, std::string temporary, bool unnamed);
  IoStatus link_unnamed();

  FileDescriptor file_;
  ReportPath at_;
  std::string temporary_;  // empty when written in place, unnamed, or once committed
  bool unnamed_;           // an O_TMPFILE file not linked in yet
};

}  // namespace scenario
