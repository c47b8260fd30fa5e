/*
 * Reads the calling thread's last error, which later system calls may overwrite.
 */
#include "platform/Platform.h"

namespace platform {

UInt32 LastOSErrorCode() noexcept { return GetLastError(); }

}  // namespace platform
