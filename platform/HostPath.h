// Item paths between the host and an archive. The Windows host separates folders with "\",
// which PHP cannot reach inside an archive, and lists its own formats' paths with it; the
// POSIX host uses "/", and there a "\" is an ordinary character of a file name.
#pragma once

#include <string>

namespace platform {

// The host's path with its folder separators written as "/".
std::wstring HostPathToArchivePath(const std::wstring &path);
// An archive's "/"-separated path with the host's own separator, as the host lists paths.
std::wstring ArchivePathToHostPath(const std::wstring &path);

}  // namespace platform
