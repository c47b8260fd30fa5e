/*
 * Builds a copy of the file with each CRLF made LF, then walks it as a PHAR: stub, manifest, entry
 * data, signature trailer. A stage that fails returns the check as filled so far, so
 * SignatureMatches is only set once ManifestFits holds.
 */
#include "phar/read/PharLineEnds.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "phar/format/Bytes.h"
#include "phar/format/Layout.h"
#include "phar/format/PharManifest.h"
#include "phar/format/SignatureKind.h"
#include "phar/sign/OpenSSLSignature.h"

TPharLineEndCheck CheckLineEndsPutBack(const std::string &file, const Tkav7zCompressCodecsInfo *codecs) {
  TPharLineEndCheck check;
  std::string lf;
  lf.reserve(file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    // Only the CR is skipped; the LF is copied on the next turn. A lone CR stays, and CR CR LF
    // becomes CR LF.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    lf.push_back(file[i]);
  }
  check.HadCrlf = lf.size() != file.size();
  if (!check.HadCrlf) return check;

  const Byte *bytes = reinterpret_cast<const Byte *>(lf.data());
  UInt32 terminator = 0, stubEnd = 0;
  if (FindStubEnd(bytes, lf.size(), terminator, stubEnd) != kStubFound) return check;
  TPharMemorySource source(bytes + stubEnd, lf.size() - stubEnd);
  TPharManifestRules rules;
  rules.Available = lf.size() - stubEnd >= 4 ? lf.size() - stubEnd - 4 : 0;
  TPharManifest manifest;
  if (ParseManifest(source, rules, manifest) != TPharManifestVerdict::kParsed) return check;
  UInt64 dataEnd = stubEnd + UInt64{4} + ManifestLength(manifest);
  for (const TPharManifestEntry &entry : manifest.Entries) dataEnd += entry.PackSize;
  // Tested before the subtraction below, which would otherwise wrap.
  if (dataEnd > lf.size()) return check;
  const UInt64 left = lf.size() - dataEnd;
  if ((manifest.Header.GlobalFlags() & kPharSignatureFlag) == 0) {
    check.ManifestFits = left == 0;
    return check;
  }
  if (left < kPharTrailerSize) return check;
  const UInt32 type = GetUi32(bytes + lf.size() - 8);
  if (GetUi32(bytes + lf.size() - 4) != kPharSignatureMagic) return check;
  if (const UInt32 digestSize = SignatureDigestSize(type)) {
    check.ManifestFits = left == digestSize + UInt64{kPharTrailerSize};
    if (!check.ManifestFits) return check;
    TkavRef<IHasher> hasher = CreateSignatureHasher(type, codecs);
    if (!hasher) return check;
    hasher->Init();
    // The digest covers everything before the signature, stub included. Pieces of at most 1 MiB
    // keep each size within UInt32: 2.5 MiB takes three updates.
    UInt64 at = 0;
    while (at < dataEnd) {
      const UInt32 piece = static_cast<UInt32>(std::min<UInt64>(dataEnd - at, 1u << 20));
      hasher->Update(bytes + at, piece);
      at += piece;
    }
    std::vector<Byte> digest(hasher->GetDigestSize());
    hasher->Final(digest.data());
    check.SignatureMatches =
        digest.size() >= digestSize && std::memcmp(digest.data(), bytes + dataEnd, digestSize) == 0;
  } else if (FindOpenSSLSignatureType(type) != nullptr && left >= kPharOpenSSLTrailerSize) {
    // An OpenSSL signature's length is stored just before the type; with the trailer it has to
    // fill what is left. Its contents are not verified, so SignatureMatches stays false.
    check.ManifestFits = GetUi32(bytes + lf.size() - 12) + UInt64{kPharOpenSSLTrailerSize} == left;
  }
  return check;
}
