#include "core/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string_view>

namespace scenario {
namespace {

constexpr mode_t kMode = 0644;
constexpr int kAttempts = 100;

// "/dev/stdout" and the like name a descriptor, even when it leads to a
// regular file: replacing that file would take it from under its writer.
bool names_a_descriptor(const std::string& path) { return path.starts_with("/dev/") || path.starts_with("/proc/"); }

bool written_in_place(const std::string& path, const ReportPath& at) {
  return names_a_descriptor(path) || at.kernel_link || (at.existing && !S_ISREG(at.existing->st_mode));
}

// Twelve letters and digits from the system's random source (about 71
// bits): another user cannot create the name before the run does.
std::string random_letters() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string letters(12, '0');
  for (char& c : letters) c = kLetters[pick(source)];
  return letters;
}

// ".NAME.LETTERS.tmp", with as much of NAME as the folder's limit on names
// leaves room for: a name near the limit still gets its temporary.
std::string hidden_sibling(int folder, const std::string& name) {
  const long limit = ::fpathconf(folder, _PC_NAME_MAX);
  const std::size_t room = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  const std::string letters = random_letters();
  const std::size_t frame = 6 + letters.size();  // ".", "." and ".tmp" around the letters
  const std::size_t kept = room > frame ? std::min(name.size(), room - frame) : 0;
  // Appended: g++ 12 -O3 warns wrongly about "." + text (-Wrestrict).
  std::string sibling = ".";
  sibling.append(name, 0, kept).append(".").append(letters).append(".tmp");
  return sibling;
}

// A file that nobody may write, or the caller may not, is not the caller's
// to replace, even where the folder would let a rename do it.
bool read_only(const ReportPath& at) {
  if (!at.existing || !S_ISREG(at.existing->st_mode)) return false;
  if ((at.existing->st_mode & 0222) == 0) return true;
  return ::faccessat(at.folder.get(), at.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
         (errno == EACCES || errno == EPERM);
}

// A replaced file keeps its permissions (not its set-id bits); a new one
// gets 0644 less the umask.
mode_t mode_for(const ReportPath& at) { return at.existing ? at.existing->st_mode & 0777 : kMode; }

IoStatus keep_mode(int fd, const ReportPath& at) {
  if (at.existing && ::fchmod(fd, mode_for(at)) != 0) return IoError::from_errno(errno);
  return std::nullopt;
}

bool cannot_create_beside(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A file without a name in the folder: nothing is left of it however the
// process ends, until it is linked in at the commit. Not every file system
// has them (-1 with errno then).
int unnamed_file(int folder, mode_t mode) { return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }

bool unnamed_files_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

ReplacementFile::ReplacementFile(int fd, ReportPath at, std::string temporary, bool unnamed)
    : file_(fd), at_(std::move(at)), temporary_(std::move(temporary)), unnamed_(unnamed) {}

IoResult<std::unique_ptr<ReplacementFile>> ReplacementFile::create(const std::string& path, Temporary kind) {
  IoResult<ReportPath> resolved = resolve_report_path(path);
  if (!resolved.ok()) return resolved.error();
  ReportPath& at = resolved.value();
  const auto made = [&](int fd, std::string temporary, bool unnamed) -> IoResult<std::unique_ptr<ReplacementFile>> {
    auto file = std::unique_ptr<ReplacementFile>(new ReplacementFile(fd, std::move(at), std::move(temporary), unnamed));
    if (unnamed || !file->temporary_.empty()) SCENARIO_TRY(keep_mode(fd, file->at_));
    return file;
  };
  const auto in_place = [&]() -> IoResult<std::unique_ptr<ReplacementFile>> {
    IoResult<int> fd = open_in_place(at, O_TRUNC);
    if (!fd.ok()) return fd.error();
    return made(fd.value(), {}, false);
  };
  if (read_only(at)) return IoError::permission_denied("`" + path + "` is read-only; it is not replaced");
  if (written_in_place(path, at)) return in_place();
  if (kind == Temporary::UnnamedWherePossible) {
    const int fd = unnamed_file(at.folder.get(), mode_for(at));
    if (fd >= 0) return made(fd, {}, true);
    if (cannot_create_beside(errno)) return in_place();
    if (!unnamed_files_unsupported(errno)) return IoError::from_errno(errno);
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = hidden_sibling(at.folder.get(), at.name);
    const int fd =
        ::openat(at.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(at));
    if (fd >= 0) return made(fd, std::move(temporary), false);
    if (errno == EEXIST) continue;
    if (cannot_create_beside(errno)) return in_place();
    return IoError::from_errno(errno);
  }
  return IoError::from_errno(EEXIST);
}

// The descriptors close themselves, each only while it is the runner's.
ReplacementFile::~ReplacementFile() {
  if (!temporary_.empty() && at_.folder.intact()) ::unlinkat(at_.folder.get(), temporary_.c_str(), 0);
}

IoStatus ReplacementFile::link_unnamed() {
  const int fd = file_.get();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = hidden_sibling(at_.folder.get(), at_.name);
    int linked = ::linkat(AT_FDCWD, self.c_str(), at_.folder.get(), temporary.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, the descriptor itself (a privileged call).
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd, "", at_.folder.get(), temporary.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      temporary_ = std::move(temporary);
      unnamed_ = false;
      return std::nullopt;
    }
    if (errno != EEXIST) return IoError::from_errno(errno);
  }
  return IoError::from_errno(EEXIST);
}

IoStatus ReplacementFile::commit() {
  if (temporary_.empty() && !unnamed_) return std::nullopt;
  // A scenario may have closed the folder's or the file's descriptor and
  // opened something else on its number: that is no place for the report,
  // nor the report.
  if (!at_.folder.intact() || !file_.intact()) return IoError::from_errno(EBADF);
  if (unnamed_) SCENARIO_TRY(link_unnamed());
  if (::renameat(at_.folder.get(), temporary_.c_str(), at_.folder.get(), at_.name.c_str()) != 0)
    return IoError::from_errno(errno);
  temporary_.clear();
  return std::nullopt;
}

}  // namespace scenario
