/*
 * Returns paths unchanged both ways: the host and archive forms are identical here.
 */
#include "platform/HostPath.h"

namespace platform {

std::wstring HostPathToArchivePath(const std::wstring &path) { return path; }

std::wstring ArchivePathToHostPath(const std::wstring &path) { return path; }

}  // namespace platform
