/*
 * Gives milliseconds since system start, wrapping to zero after about 49.7 days.
 */
#include "platform/Tick.h"

namespace platform {

UInt32 TickCountMs() noexcept { return GetTickCount(); }

}  // namespace platform
