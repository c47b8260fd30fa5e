#include "phar/format/SignatureKind.h"

#include <iterator>

#include "hashing/DigestHashers.h"
#include "hashing/HasherSearch.h"

namespace {

TkavRef<IHasher> OwnMD5(const Tkav7zCompressCodecsInfo *) {
  return MakeRef<Tkav7zMD5Hasher, IHasher>();
}

TkavRef<IHasher> OwnSHA512(const Tkav7zCompressCodecsInfo *) {
  return MakeRef<Tkav7zSHA512Hasher, IHasher>();
}

using platform::DigestAlgorithm;

constexpr TPharSignatureKind kKinds[] = {
    {kPharSignatureMD5, L"md5", " MD5", 16, OwnMD5, DigestAlgorithm::MD5, TPharSigning::kDigest},
    {kPharSignatureSHA1, L"sha1", " SHA1", 20, GetSHA1Hasher, DigestAlgorithm::SHA1,
     TPharSigning::kDigest},
    {kPharSignatureSHA256, L"sha256", " SHA256", 32, GetSHA256Hasher, DigestAlgorithm::SHA256,
     TPharSigning::kDigest},
    {kPharSignatureSHA512, L"sha512", " SHA512", 64, OwnSHA512, DigestAlgorithm::SHA512,
     TPharSigning::kDigest},
    // PHP's Phar::OPENSSL signs the SHA-1 digest.
    {kPharSignatureOpenSSL, L"openssl", " OPENSSL", 20, GetSHA1Hasher, DigestAlgorithm::SHA1,
     TPharSigning::kPrivateKey},
    {kPharSignatureOpenSSLSHA256, L"openssl_sha256", " OPENSSL_SHA256", 32, GetSHA256Hasher,
     DigestAlgorithm::SHA256, TPharSigning::kPrivateKey},
    {kPharSignatureOpenSSLSHA512, L"openssl_sha512", " OPENSSL_SHA512", 64, OwnSHA512,
     DigestAlgorithm::SHA512, TPharSigning::kPrivateKey},
};

constexpr bool DigestsFitTheLargest() {
  for (const TPharSignatureKind &kind : kKinds)
    if (kind.DigestSize > kPharMaxDigestSize) return false;
  return true;
}
static_assert(DigestsFitTheLargest(), "a digest larger than kPharMaxDigestSize");

}  // namespace

std::span<const TPharSignatureKind> PharSignatureKinds() noexcept { return kKinds; }

const TPharSignatureKind *FindSignatureType(UInt32 type) noexcept {
  for (const TPharSignatureKind &row : kKinds)
    if (row.Code == type) return &row;
  return nullptr;
}

const TPharSignatureKind *FindOpenSSLSignatureType(UInt32 type) noexcept {
  const TPharSignatureKind *row = FindSignatureType(type);
  return row != nullptr && row->Signing == TPharSigning::kPrivateKey ? row : nullptr;
}

UInt32 SignatureDigestSize(UInt32 type) noexcept {
  const TPharSignatureKind *row = FindSignatureType(type);
  return row != nullptr && row->Signing == TPharSigning::kDigest ? row->DigestSize : 0;
}

bool IsWritableSignatureType(UInt32 type, bool withKey) noexcept {
  const TPharSignatureKind *row = FindSignatureType(type);
  return row != nullptr && (row->Signing == TPharSigning::kDigest || withKey);
}

std::string_view SignatureMethodText(UInt32 type) noexcept {
  const TPharSignatureKind *row = FindSignatureType(type);
  return row != nullptr ? row->MethodText : std::string_view();
}

TkavRef<IHasher> CreateSignatureHasher(UInt32 type, const Tkav7zCompressCodecsInfo *codecs) {
  const TPharSignatureKind *row = FindSignatureType(type);
  return row != nullptr ? row->CreateHasher(codecs) : TkavRef<IHasher>();
}
