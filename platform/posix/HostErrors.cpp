#include "platform/HostErrors.h"

namespace platform {

// The POSIX host prints an error of its errno facility (0x800 in the HRESULT's facility
// bits) as the text of that errno: here EROFS (30), EOPNOTSUPP (95), EINVAL (22),
// ENODATA (61), EILSEQ (84) and EFBIG (27).
const HRESULT kWriteProtectedError = static_cast<HRESULT>(0x8800001Eu);
const HRESULT kNotSupportedError = static_cast<HRESULT>(0x8800005Fu);
const HRESULT kInvalidNameError = static_cast<HRESULT>(0x88000016u);
const HRESULT kNoDataLeftError = static_cast<HRESULT>(0x8800003Du);
const HRESULT kUnmappableNameError = static_cast<HRESULT>(0x88000054u);
const HRESULT kFileTooLargeError = static_cast<HRESULT>(0x8800001Bu);
// EEXIST (17), ENOEXEC (8).
const HRESULT kNameExistsError = static_cast<HRESULT>(0x88000011u);
const HRESULT kNotExecutableError = static_cast<HRESULT>(0x88000008u);

// ENOENT (2), EIO (5), ENOKEY (126), EACCES (13), EKEYREJECTED (129).
const HRESULT kKeyFileMissingError = static_cast<HRESULT>(0x88000002u);
const HRESULT kKeyFileUnreadableError = static_cast<HRESULT>(0x88000005u);
const HRESULT kNoPrivateKeyError = static_cast<HRESULT>(0x8800007Eu);
const HRESULT kPassphraseMissingError = static_cast<HRESULT>(0x8800000Du);
const HRESULT kPassphraseWrongError = static_cast<HRESULT>(0x88000081u);
// EKEYREJECTED (129) too: the key given was not the one asked for.
const HRESULT kKeyMismatchError = static_cast<HRESULT>(0x88000081u);
// EMSGSIZE (90).
const HRESULT kKeyCannotSignError = static_cast<HRESULT>(0x8800005Au);

bool IsInventedPosixMode(UInt32) noexcept { return false; }

HRESULT HResultFromOSError(UInt32 code) noexcept {
  constexpr UInt32 kDiskFull = 112;  // ERROR_DISK_FULL, which ENOSPC and EDQUOT read as
  if (code == kDiskFull) return static_cast<HRESULT>(0x8800001Cu);  // ENOSPC (28)
  return HResultFromWin32(code);
}

}  // namespace platform
