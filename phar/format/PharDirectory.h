// Which entries of a PHAR are directories.
//
// The manifest has no directory flag. PHP, the format's reference implementation, stores an
// empty directory as an entry whose name ends in "/" and treats such names as directories
// from API version 1.1.1 on; the entry has no data, but PHP's compressFiles marks it as
// compressed like any other entry. Only a name ending in "/" with size 0 in such an archive
// counts here; every other entry is a file.
#pragma once

#include "phar/format/PharFile.h"

// API version 1.1.1, the first whose readers know directory entries.
constexpr UInt16 kPharFirstDirectoryApiVersion = 0x1110;

inline bool IsPharDirectoryEntry(const Tkav7zPharFile &item, UInt16 apiVersion) noexcept {
  return !item.IsStub && apiVersion >= kPharFirstDirectoryApiVersion && item.Size == 0 &&
         !item.Name.empty() && item.Name.back() == '/';
}
