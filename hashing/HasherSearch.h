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
TkavRef<IHasher> GetSHA1Hasher(const Tkav7zCompressCodecsInfo *codecs);
TkavRef<IHasher> GetSHA256Hasher(const Tkav7zCompressCodecsInfo *codecs);
