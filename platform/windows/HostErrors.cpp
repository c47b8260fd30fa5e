/*
 * Defines the Windows values of the shared error constants, each a Win32 code in the low 16 bits
 * under 0x8007, and two small helpers for error codes and file modes.
 */
#include "platform/HostErrors.h"

namespace platform {

// ERROR_WRITE_PROTECT (19), ERROR_NOT_SUPPORTED (50), ERROR_INVALID_NAME (123),
// ERROR_NO_MORE_ITEMS (259), ERROR_NO_UNICODE_TRANSLATION (1113) and ERROR_FILE_TOO_LARGE
// (223) as HRESULTs.
const HRESULT kWriteProtectedError = static_cast<HRESULT>(0x80070013u);
// For example, 50 is 0x32, which gives 0x80070032.
const HRESULT kNotSupportedError = static_cast<HRESULT>(0x80070032u);
const HRESULT kInvalidNameError = static_cast<HRESULT>(0x8007007Bu);
const HRESULT kNoDataLeftError = static_cast<HRESULT>(0x80070103u);
const HRESULT kUnmappableNameError = static_cast<HRESULT>(0x80070459u);
const HRESULT kFileTooLargeError = static_cast<HRESULT>(0x800700DFu);
// ERROR_FILE_EXISTS (80), ERROR_BAD_FORMAT (11).
const HRESULT kNameExistsError = static_cast<HRESULT>(0x80070050u);
const HRESULT kNotExecutableError = static_cast<HRESULT>(0x8007000Bu);

// ERROR_FILE_NOT_FOUND (2), ERROR_READ_FAULT (30), ERROR_INVALID_DATA (13), and for an
// encrypted key ERROR_ACCESS_DENIED (5) and ERROR_INVALID_PASSWORD (86).
const HRESULT kKeyFileMissingError = static_cast<HRESULT>(0x80070002u);
const HRESULT kKeyFileUnreadableError = static_cast<HRESULT>(0x8007001Eu);
const HRESULT kNoPrivateKeyError = static_cast<HRESULT>(0x8007000Du);
const HRESULT kPassphraseMissingError = static_cast<HRESULT>(0x80070005u);
const HRESULT kPassphraseWrongError = static_cast<HRESULT>(0x80070056u);
// The same value as kNoPrivateKeyError, so the HRESULT alone does not tell these two cases apart.
const HRESULT kKeyCannotSignError = static_cast<HRESULT>(0x8007000Du);
// ERROR_NO_MATCH (1169).
const HRESULT kKeyMismatchError = static_cast<HRESULT>(0x80070491u);

HRESULT HResultFromOSError(UInt32 code) noexcept { return HResultFromWin32(code); }

// The modes are octal: 0100000 marks a regular file and 040000 a directory, each matched with
// permissions 0777 or 0555. A mode such as 0100644 gives false.
bool IsInventedPosixMode(UInt32 mode) noexcept {
  return mode == 0100777 || mode == 0100555 || mode == 040777 || mode == 040555;
}

}  // namespace platform
