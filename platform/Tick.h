// A millisecond tick for throttling progress reports: only differences between two readings
// mean anything, and they stay right across the 32-bit wrap when taken modulo 2^32.
#pragma once

#include "interfaces/Host.h"

namespace platform {

UInt32 TickCountMs() noexcept;

}  // namespace platform
