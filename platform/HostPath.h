// Item paths as the host hands them to a writer. The Windows host separates folders with
// "\", which PHP cannot reach inside an archive; the POSIX host uses "/", and there a "\" is
// an ordinary character of a file name.
#pragma once

#include <string>

namespace platform {

// The host's path with its folder separators written as "/".
std::wstring HostPathToArchivePath(const std::wstring &path);

}  // namespace platform
