#include "platform/StandardInput.h"

namespace platform {

// An anonymous pipe's buffer is fixed by the process that made it.
void WidenStandardInputPipe() noexcept {}

}  // namespace platform
