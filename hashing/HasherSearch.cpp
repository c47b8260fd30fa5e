/*
 * Picks a hasher for a checksum: from the handler's catalogue, then the module's, then the
 * plug-in's own class. The getters differ in identifier and fallback class, and CRC-32 may skip
 * the search. FinalCRC32 turns the digest bytes of a CRC-32 hasher into a number.
 */
#include "hashing/HasherSearch.h"

#include "hashing/CRC32Hasher.h"
#include "hashing/DigestHashers.h"

namespace {

template <class Fallback>
TkavRef<IHasher> FindOrMake(const Tkav7zCompressCodecsInfo *codecs, UInt64 id) {
  if (codecs != nullptr) {
    if (TkavRef<IHasher> hasher = codecs->FindHasher(id)) return hasher;
  }
  if (TkavRef<IHasher> hasher = GlobalCodecsInfo().FindHasher(id)) return hasher;
  return MakeRef<Fallback, IHasher>();
}

}  // namespace

// Where the processor multiplies carry-less, the plug-in's CRC-32 outruns the host's
// table-driven one several times over, with the same results.
TkavRef<IHasher> GetCRC32Hasher(const Tkav7zCompressCodecsInfo *codecs) {
  if (Crc32IsCarryless()) return MakeRef<Tkav7zCRC32Hasher, IHasher>();
  return FindOrMake<Tkav7zCRC32Hasher>(codecs, kHasherIdCrc32);
}

// Needs a hasher whose digest is at most 4 bytes. The bytes 26 39 F4 CB give 0xCBF43926.
UInt32 FinalCRC32(IHasher *crc) {
  Byte digest[4] = {};
  crc->Final(digest);
  return static_cast<UInt32>(digest[0]) | (static_cast<UInt32>(digest[1]) << 8) |
         (static_cast<UInt32>(digest[2]) << 16) | (static_cast<UInt32>(digest[3]) << 24);
}

TkavRef<IHasher> GetSHA1Hasher(const Tkav7zCompressCodecsInfo *codecs) {
  return FindOrMake<Tkav7zSHA1Hasher>(codecs, kHasherIdSha1);
}

TkavRef<IHasher> GetSHA256Hasher(const Tkav7zCompressCodecsInfo *codecs) {
  return FindOrMake<Tkav7zSHA256Hasher>(codecs, kHasherIdSha256);
}
