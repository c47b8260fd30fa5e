// What an open found of an archive, as one value: the opener fills it (PharOpen.cpp) and the
// handler takes it whole once the open has run to its end, so that a failed open leaves
// nothing behind and no part of the open writes the handler's fields.
#pragma once

#include <string>
#include <vector>

#include "archive/ArchiveDiagnostics.h"
#include "interfaces/Host.h"
#include "phar/format/PharFile.h"
#include "phar/format/PharManifest.h"

// The archive's own facts, beside its items.
struct TPharOpenedArchive {
  // The 10 manifest header bytes as read: EntryCount, ApiVersion (stored order), GlobalFlags.
  TPharManifestHeader Header;
  UInt32 SigType = 0;
  UInt32 SigMagic = 0;
  std::string Alias;
  std::string Metadata;
  // The bytes the archive spans from its start: to the end of the file when it is signed
  // (the trailer ends it), else to the end of the entry data.
  UInt64 PhysicalSize = 0;
  std::wstring MethodList;
  std::wstring SignatureText;
  // The key file that verified an OpenSSL signature, and the SHA-256 of its key in hex.
  std::wstring SignatureKeyFile;
  std::wstring SignatureKeyFingerprint;
  // What the open found of the key files, for an update that signs with a private key: a key
  // file beside the archive (whatever it holds), and the DER public keys of it and of the
  // pinned key (empty when there is none or it holds no key this system can use).
  bool NeighbourKeyPresent = false;
  std::vector<Byte> NeighbourKeyInfo;
  std::vector<Byte> PinnedKeyInfo;
  // The OpenSSL signature was not checked for want of a usable public key.
  bool SignatureUnchecked = false;
  // What the open's digest pass found of the stub's and the stored entries' data, by item:
  // the pass read it anyway, so a test takes the result from here instead of reading the
  // bytes again. Empty when no pass went over every entry (an unsigned archive, a read that
  // failed, an OpenSSL signature without its key).
  enum class TDataCheck : Byte { kNotChecked, kIntact, kCrcDiffers };
  std::vector<TDataCheck> PassedData;
  // A damaged archive opened by its name: entries whose data does not end by IntactDataEnd
  // are incomplete, and extracting one reports DamagedItemResult without writing it.
  UInt64 IntactDataEnd = ~UInt64{0};
  Int32 DamagedItemResult = 0;
  bool IsIncomplete(const Tkav7zPharFile &item) const noexcept {
    return !item.IsStub && item.Offset + item.PackSize > IntactDataEnd;
  }
};

struct TPharOpenResult {
  TPharOpenedArchive Archive;
  // The records, item 0 the stub: ItemCount of them are used, the vector grows in steps.
  std::vector<Tkav7zPharFile> Items;
  Int32 ItemCount = 0;
  // The errors and warnings the host shows with the archive.
  Tkav7zArchiveDiagnostics Diagnostics;

  Tkav7zPharFile &AddItem();
};
