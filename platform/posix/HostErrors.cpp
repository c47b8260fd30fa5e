#include "platform/HostErrors.h"

namespace platform {

// The POSIX host prints an error of its errno facility (0x800 in the HRESULT's facility
// bits) as the text of that errno: here EROFS (30), EOPNOTSUPP (95), EINVAL (22) and
// ENODATA (61).
const HRESULT kWriteProtectedError = static_cast<HRESULT>(0x8800001Eu);
const HRESULT kNotSupportedError = static_cast<HRESULT>(0x8800005Fu);
const HRESULT kInvalidNameError = static_cast<HRESULT>(0x88000016u);
const HRESULT kNoDataLeftError = static_cast<HRESULT>(0x8800003Du);

bool IsInventedPosixMode(UInt32) noexcept { return false; }

}  // namespace platform
