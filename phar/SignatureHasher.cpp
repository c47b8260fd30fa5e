/*
 * Picks the hasher for a signature type code in one switch; `codecs` matters only to SHA-1 and
 * SHA-256.
 */
#include "phar/SignatureHasher.h"

#include "hashing/HasherSearch.h"
#include "hashing/DigestHashers.h"
#include "phar/Layout.h"

TkavRef<IHasher> CreateSignatureHasher(UInt32 type, const Tkav7zCompressCodecsInfo *codecs) {
  switch (type) {
    case kPharSignatureMD5:
      return MakeRef<Tkav7zMD5Hasher, IHasher>();
    case kPharSignatureSHA1:
      return GetSHA1Hasher(codecs);
    case kPharSignatureSHA256:
      return GetSHA256Hasher(codecs);
    case kPharSignatureSHA512:
      return MakeRef<Tkav7zSHA512Hasher, IHasher>();
    default:
      // An empty reference, not an exception, so callers must test it.
      return TkavRef<IHasher>();
  }
}
