// One item of an opened PHAR: an entry of the manifest, or the stub as item 0.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "phar/format/Layout.h"
#include "phar/format/PharManifest.h"

// The record's fields of the manifest (for the stub, Name is the name it is listed under:
// kPharStubEntryName unless an entry clashes with it, PharNames.h), and where
// its data lies.
struct Tkav7zPharFile : TPharManifestEntry {
  UInt64 Offset = 0;  // a sum of 32-bit packed sizes, so past 4 GiB in a large archive
  bool IsStub = false;

  bool IsCompressed() const noexcept { return ::IsCompressed(Flags); }
};

// Empties a record for reuse; the strings keep their capacity.
inline void ClearPharFile(Tkav7zPharFile &f) noexcept {
  f.Name.clear();
  f.Offset = 0;
  f.Size = 0;
  f.PackSize = 0;
  f.Time = 0;
  f.Flags = 0;
  f.CRC = 0;
  f.Metadata.clear();
  f.IsStub = false;
}
