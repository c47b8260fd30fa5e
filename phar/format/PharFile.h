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
  // Writer bookkeeping: the item's index in the opened archive and in the host's update
  // list, -1 where it has none. 0 in a record of the opened archive.
  Int32 ArchiveIndex = 0;
  Int32 UpdateIndex = 0;
  bool IsStub = false;
  // Set by the writer for an item it leaves out of the new archive.
  bool Skipped = false;
  // Set by the writer for a directory entry it plans: no data, never compressed.
  bool IsDirectory = false;
  // Set by the writer for an item whose name the host gives (new or renamed), and for new data
  // under a name that may supply the stub (the host's file, or the old stub's new data).
  bool NewName = false;
  bool StubCandidate = false;
  // Set by the writer for a new folder whose name PHP would not read back: the refusal, raised
  // only if the folder keeps an entry of its own.
  HRESULT NameRefusal = 0;
  // Set by the writer for a new entry: where its bytes lie in the staged entry data, which
  // holds them in the order they were done.
  UInt64 StagedOffset = 0;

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
  f.ArchiveIndex = 0;
  f.UpdateIndex = 0;
  f.IsStub = false;
  f.Skipped = false;
  f.IsDirectory = false;
  f.NewName = false;
  f.StubCandidate = false;
  f.NameRefusal = 0;
  f.StagedOffset = 0;
}
