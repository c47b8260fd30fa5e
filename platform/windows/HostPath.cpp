/*
 * Swaps separators one for one in a copy; mixed input does not survive a round trip: a\b/c becomes
 * a/b/c, then a\b\c.
 */
#include "platform/HostPath.h"

#include <algorithm>

namespace platform {

std::wstring HostPathToArchivePath(const std::wstring &path) {
  std::wstring converted = path;
  std::replace(converted.begin(), converted.end(), L'\\', L'/');
  return converted;
}

std::wstring ArchivePathToHostPath(const std::wstring &path) {
  std::wstring converted = path;
  std::replace(converted.begin(), converted.end(), L'/', L'\\');
  return converted;
}

}  // namespace platform
