/*
 * Turns an IoError into the text of a diagnostic. An OS error is described from its errno value
 * alone, the other kinds from their name and stored message, so the field that does not apply is
 * ignored.
 */
#include "core/io_result.hpp"

#include <cerrno>
#include <string_view>

#include "text/c_locale.hpp"

namespace scenario {

namespace {

// A code not listed, such as EIO, becomes "Uncategorized" and is still told apart by the number
// describe() appends. EWOULDBLOCK has no case of its own: on Linux it equals EAGAIN, and a
// duplicate label would not compile.
std::string_view os_kind_name(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case E2BIG: return "ArgumentListTooLong";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EEXIST: return "AlreadyExists";
    case EXDEV: return "CrossesDevices";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ETXTBSY: return "ExecutableFileBusy";
    case EFBIG: return "FileTooLarge";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EROFS: return "ReadOnlyFilesystem";
    case EMLINK: return "TooManyLinks";
    case EPIPE: return "BrokenPipe";
    case EDEADLK: return "Deadlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS: return "Unsupported";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDQUOT: return "FilesystemQuotaExceeded";
    default: return "Uncategorized";
  }
}

// Os is listed only to complete the switch, since describe() sends it to os_kind_name. Without a
// default, the compiler can warn about a kind added later.
std::string_view kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
    case IoError::Kind::Os:
    case IoError::Kind::Other: break;
  }
  return "Other";
}

}  // namespace

// The zero-length write in write_to_fd, for example, gives "Other: failed to write whole buffer",
// with no code behind it.
std::string IoError::describe() const {
  std::string text;
  if (kind == Kind::Os) {
    text += os_kind_name(os_code);
    text += ": ";
    text += os_error_message(os_code);
    text += " (os error " + std::to_string(os_code) + ")";
  } else {
    text += kind_name(kind);
    text += ": ";
    text += message;
  }
  return text;
}

}  // namespace scenario
