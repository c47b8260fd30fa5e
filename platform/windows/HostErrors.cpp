#include "platform/HostErrors.h"

namespace platform {

// ERROR_WRITE_PROTECT (19), ERROR_NOT_SUPPORTED (50), ERROR_INVALID_NAME (123) and
// ERROR_NO_MORE_ITEMS (259) as HRESULTs.
const HRESULT kWriteProtectedError = static_cast<HRESULT>(0x80070013u);
const HRESULT kNotSupportedError = static_cast<HRESULT>(0x80070032u);
const HRESULT kInvalidNameError = static_cast<HRESULT>(0x8007007Bu);
const HRESULT kNoDataLeftError = static_cast<HRESULT>(0x80070103u);

bool IsInventedPosixMode(UInt32 mode) noexcept {
  return mode == 0100777 || mode == 0100555 || mode == 040777 || mode == 040555;
}

}  // namespace platform
