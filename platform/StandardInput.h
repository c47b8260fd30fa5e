// The process's standard input, where the host hands an archive over as a stream that only
// goes forward (both hosts give their own standard input itself, not a copy).
#pragma once

namespace platform {

// When standard input is a pipe, asks the system for a larger one (1 MiB), so that its
// writer gets further ahead of the reader and each side waits less often for the other; a
// pipe of the default 64 KiB costs a wake-up on both sides for every 64 KiB. Nothing changes
// in what the pipe carries. Where that cannot be done (Windows, where the pipe's maker sets
// its size; another kind of input; the user's limit of pipe memory reached) nothing happens.
void WidenStandardInputPipe() noexcept;

}  // namespace platform
