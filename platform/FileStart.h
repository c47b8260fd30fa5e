// Each platform's part of reading a key file: the system's calls only. What the read keeps
// and wipes is decided once, in KeyFile.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "platform/PrivateKey.h"

namespace platform {

// The first `capacity` bytes (or fewer, at the end) of the file named by the host's path,
// into `buffer`; `got` tells how many, also when the read fails part way. Read, Missing or
// Unreadable.
KeyFileRead ReadFileStart(const std::wstring &path, char *buffer, size_t capacity,
                          size_t &got) noexcept;

}  // namespace platform
