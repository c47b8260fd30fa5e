// An update as two values: the plan, decided before a byte is written (which records go in,
// in which order, the header, the signature type), and what writing each new entry found,
// kept beside the plan by the plan's index: the sizes and CRC of the data the host
// delivered, its compression, and where its bytes lie in the staged entry data.
#pragma once

#include <string>
#include <vector>

#include "phar/format/PharFile.h"
#include "phar/format/PharManifest.h"

// One record of the new archive as planned, with what the plan knows of where it comes from.
struct TPharPlannedItem : Tkav7zPharFile {
  // The item's index in the opened archive and in the host's update list, -1 where it has
  // none.
  Int32 ArchiveIndex = 0;
  Int32 UpdateIndex = 0;
  // A directory entry: no data, never compressed.
  bool IsDirectory = false;
  // The host gives the item's name (new or renamed); or, for new data under a name that may
  // supply the stub (the host's file, or the old stub's new data), a candidate for the stub
  // until the plan has chosen one.
  bool NewName = false;
  bool StubCandidate = false;
  // For a new folder whose name PHP would not read back: the refusal, raised only if the
  // folder keeps an entry of its own.
  HRESULT NameRefusal = 0;
};

struct TPharUpdatePlan {
  // In manifest order; the stub, where one is kept or supplied, among them. A new entry's
  // Size is the size the host declared.
  std::vector<TPharPlannedItem> Items;
  // The entry count is the writing's to set: the host may still withhold a new item's data.
  TPharManifestHeader Header;
  UInt32 SignatureType = 0;
  std::string Alias;
  std::string Metadata;
};

// What writing a new entry's data found.
struct TPharWrittenEntry {
  // The host withheld the data: the entry is left out of the new archive.
  bool Skipped = false;
  UInt32 Size = 0;
  UInt32 PackSize = 0;
  UInt32 CRC = 0;
  // The compression bits of the record's flags.
  UInt32 Compression = 0;
  // Where the bytes lie in the staged entry data, which holds them in the order they were
  // done.
  UInt64 StagedOffset = 0;
};
