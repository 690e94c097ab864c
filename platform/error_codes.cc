/*
 * Two switches over one set of error numbers: one turns a number into its English text, the other
 * turns a system errno value into a number. Neither keeps state, so calls need no order. Several
 * errno values share a number, so the exact cause cannot be recovered from the result.
 */
#include "platform/error_codes.h"

#include <cerrno>

namespace platform {

// The views point at string literals and stay valid for the whole run. A caller tells an unlisted
// code by the empty view.
std::string_view RunTimeMessage(int code) {
  switch (code) {
    case 1:
      return "Invalid DOS function code";
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Invalid file handle";
    case 8:
      return "Not enough memory";
    case 12:
      return "Invalid file access code";
    case 15:
      return "Invalid drive number";
    case 16:
      return "Cannot remove current directory";
    case 17:
      return "Cannot rename across drives";
    case 33:
      return "Lock violation";
    case 100:
      return "Disk read error";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid numeric format";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check error";
    case 202:
      return "Stack overflow error";
    case 203:
      return "Heap overflow error";
    case 204:
      return "Invalid pointer operation";
    default:
      return {};
  }
}

// fallback covers values not listed here: FromErrno(EIO, kDiskReadError) gives 100, while ENOENT
// gives 2 whatever the fallback.
int FromErrno(int err, int fallback) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EXDEV:
      return 17;
    // A full disk, an exhausted quota and an oversized file all become 101.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return fallback;
  }
}

}  // namespace platform
