/*
 * Turns the thread's errno into a Win32 code; call it before another call overwrites errno.
 */
#include <cerrno>

#include "platform/Platform.h"

namespace platform {

UInt32 LastOSErrorCode() noexcept { return Win32CodeFromErrno(errno); }

}  // namespace platform
