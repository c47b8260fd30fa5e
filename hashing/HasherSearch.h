// Hashers for checksums: the host's own when its catalogue has one (the handler's catalogue
// first, then the module's), else the plug-in's. Every call searches anew; a failing host
// catalogue raises. CRC-32 is the plug-in's own without a search where Crc32IsCarryless.
#pragma once

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

// Host identifiers of the hashers looked for.
constexpr UInt64 kHasherIdCrc32 = 0x1;
constexpr UInt64 kHasherIdSha256 = 0xA;
constexpr UInt64 kHasherIdSha1 = 0x201;

// codecs may be null: a handler the host never gave a catalogue.
TkavRef<IHasher> GetCRC32Hasher(const Tkav7zCompressCodecsInfo *codecs);
// Finishes a CRC-32 hasher (the host's or the plug-in's): its 4-byte digest holds the CRC
// least significant byte first.
UInt32 FinalCRC32(IHasher *crc);
TkavRef<IHasher> GetSHA1Hasher(const Tkav7zCompressCodecsInfo *codecs);
TkavRef<IHasher> GetSHA256Hasher(const Tkav7zCompressCodecsInfo *codecs);
