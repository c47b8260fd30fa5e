// Operating-system errors travel as Win32 codes on every platform, so that a failure
// reads the same through the HRESULT it becomes.
#include <cerrno>

#include "platform/Platform.h"
#include "platform/OSError.h"

namespace platform {

namespace {

struct ErrnoCode {
  int Errno;
  UInt32 Code;
};

// Errors that no Win32 code names closely fall back to ERROR_GEN_FAILURE.
constexpr UInt32 kGeneralFailure = 31;

constexpr ErrnoCode kErrnoCodes[] = {
    {0, 0},
    {ENOENT, 2},   // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},  // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},   // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},
    {EACCES, 5},  // ERROR_ACCESS_DENIED
    {EPERM, 5},
    {EBADF, 6},     // ERROR_INVALID_HANDLE
    {ENOMEM, 8},    // ERROR_NOT_ENOUGH_MEMORY
    {EROFS, 19},    // ERROR_WRITE_PROTECT
    {EEXIST, 80},   // ERROR_FILE_EXISTS
    {EINVAL, 87},   // ERROR_INVALID_PARAMETER
    {EPIPE, 109},   // ERROR_BROKEN_PIPE
    {ENOSPC, 112},  // ERROR_DISK_FULL
#ifdef EDQUOT
    {EDQUOT, 112},
#endif
    {ENOTEMPTY, 145},     // ERROR_DIR_NOT_EMPTY
    {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},         // ERROR_FILE_TOO_LARGE
    {EIO, 1117},          // ERROR_IO_DEVICE
};

}  // namespace

UInt32 Win32CodeFromErrno(int err) noexcept {
  for (const ErrnoCode &entry : kErrnoCodes)
    if (entry.Errno == err) return entry.Code;
  return kGeneralFailure;
}

void RaiseLastOSError() {
  // A failed call that left no error code must not travel as S_OK.
  const UInt32 code = LastOSErrorCode();
  throw EOSError(code != 0 ? code : kGeneralFailure);
}

}  // namespace platform
