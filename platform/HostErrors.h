// Facts of each host that the plug-in cannot learn through the interface: which errors its
// console prints in words, and which modes it makes up for files that have none.
#pragma once

#include "interfaces/Host.h"

namespace platform {

// Printed as "Write protected." by the Windows host and "Read-only file system" by the
// POSIX host: a refusal to change an archive that must stay as it is.
extern const HRESULT kWriteProtectedError;
// Printed as "Request not supported." and "Operation not supported".
extern const HRESULT kNotSupportedError;
// Printed as "No mapping for the Unicode character exists in the target multi-byte code
// page." (Wine: "No Unicode translation.") and "Invalid or incomplete multibyte or wide
// character": a name that the chosen code page cannot hold.
extern const HRESULT kUnmappableNameError;
// Printed as "File too large" by the POSIX host; the Windows host prints the system's text
// for ERROR_FILE_TOO_LARGE, which Wine does not have ("Error #800700DF"): a size past what a
// field of the archive holds.
extern const HRESULT kFileTooLargeError;
// Printed as "Invalid name." and "Invalid argument": a name the archive cannot hold.
extern const HRESULT kInvalidNameError;
// Printed as "No more data available." and "No data available": an update that would
// leave nothing in the archive.
extern const HRESULT kNoDataLeftError;
// Printed as "The file exists." (Wine: "File exists.") and "File exists": a name the archive
// already has.
extern const HRESULT kNameExistsError;
// Printed as "An attempt was made to load a program with an incorrect format." (Wine: "Bad
// format.") and "Exec format error": a stub that is no PHAR's, as it lacks the
// "__HALT_COMPILER();" that ends one.
extern const HRESULT kNotExecutableError;

// The refusals of a private key file, each in the host's words for what went wrong:
// no such file ("No such file or directory", "The system cannot find the file specified.");
extern const HRESULT kKeyFileMissingError;
// a file that exists but cannot be read ("Input/output error", "The system cannot read from
// the specified device.");
extern const HRESULT kKeyFileUnreadableError;
// no private key in it, or one that cannot sign ("Required key not available", "The data is
// invalid.");
extern const HRESULT kNoPrivateKeyError;
// an encrypted key and no password given ("Permission denied", "Access denied.");
extern const HRESULT kPassphraseMissingError;
// a password that does not decrypt it ("Key was rejected by service");
extern const HRESULT kPassphraseWrongError;
// a private key whose public half is not the key that the archive must be signed with
// ("Key was rejected by service", "There was no match for the specified key in the index.",
// which Wine prints as "No match found.");
extern const HRESULT kKeyMismatchError;
// a key that cannot sign the digest, as a 512-bit RSA key cannot sign SHA-512 ("Message too
// long", "The data is invalid.").
extern const HRESULT kKeyCannotSignError;

// Whether a POSIX mode the host hands over for a new item is one it made up: the Windows
// host gives every file 0100777 (0100555 when read-only) and every folder 040777 (040555),
// whatever they are; the POSIX host gives the real mode.
bool IsInventedPosixMode(UInt32 mode) noexcept;

// The HRESULT that the host prints in its own words for a failed system call's Win32 code:
// the POSIX host has words only for its errno facility, so a full disk goes there as ENOSPC
// ("No space left on device").
HRESULT HResultFromOSError(UInt32 code) noexcept;

}  // namespace platform
