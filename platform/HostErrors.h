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
// Printed as "Invalid name." and "Invalid argument": a name the archive cannot hold.
extern const HRESULT kInvalidNameError;
// Printed as "No more data available." and "No data available": an update that would
// leave nothing in the archive.
extern const HRESULT kNoDataLeftError;

// Whether a POSIX mode the host hands over for a new item is one it made up: the Windows
// host gives every file 0100777 (0100555 when read-only) and every folder 040777 (040555),
// whatever they are; the POSIX host gives the real mode.
bool IsInventedPosixMode(UInt32 mode) noexcept;

}  // namespace platform
