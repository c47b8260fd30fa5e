#include <time.h>

#include "platform/Tick.h"

namespace platform {

// The monotonic clock, so that setting the wall clock never stalls or floods the reports.
UInt32 TickCountMs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  UInt64 ms = static_cast<UInt64>(now.tv_sec) * 1000u + static_cast<UInt64>(now.tv_nsec) / 1000000u;
  return static_cast<UInt32>(ms);
}

}  // namespace platform
