/*
 * Turns a CryptoAPI key handle into a SubjectPublicKeyInfo. The provider exports the public half
 * as a key blob, and the system's encoder makes the PKCS #1 key of it. Element then wraps that key
 * in a BIT STRING and, behind the fixed algorithm bytes, in the outer SEQUENCE.
 */
#include "platform/windows/PublicKeyInfo.h"

#include <windows.h>
#include <wincrypt.h>

#include <iterator>

namespace platform {
namespace {

// AlgorithmIdentifier { rsaEncryption, NULL }, as OpenSSL writes it for an RSA key.
constexpr Byte kRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                  0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// A DER element: the tag, the length in its shortest form, the content.
std::vector<Byte> Element(Byte tag, const std::vector<Byte> &content) {
  std::vector<Byte> out{tag};
  const size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<Byte>(size));
  } else {
    // Long form: 0x80 plus the count of length bytes, then the length, highest byte first. A
    // content of 290 bytes (0x122) takes two, giving 82 01 22.
    Byte count = 0;
    for (size_t n = size; n != 0; n >>= 8) ++count;
    out.push_back(static_cast<Byte>(0x80 | count));
    for (Byte i = count; i > 0; --i) out.push_back(static_cast<Byte>(size >> (8 * (i - 1))));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace

bool RsaPublicKeyInfo(std::uintptr_t key, std::vector<Byte> &der) noexcept {
  der.clear();
  const HCRYPTKEY handle = static_cast<HCRYPTKEY>(key);
  DWORD blobSize = 0;
  // Without a buffer the call only reports the size needed. A zero handle, as Release leaves it,
  // ends here.
  if (handle == 0 || !CryptExportKey(handle, 0, PUBLICKEYBLOB, 0, nullptr, &blobSize) ||
      blobSize == 0)
    return false;
  try {
    std::vector<BYTE> blob(blobSize);
    if (!CryptExportKey(handle, 0, PUBLICKEYBLOB, 0, blob.data(), &blobSize)) return false;
    DWORD rsaSize = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, blob.data(), 0, nullptr,
                             nullptr, &rsaSize) ||
        rsaSize == 0)
      return false;
    // The BIT STRING's first byte counts its unused bits: none.
    std::vector<Byte> bits(1 + rsaSize, 0);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, blob.data(), 0, nullptr,
                             bits.data() + 1, &rsaSize))
      return false;
    // rsaSize now holds the bytes written, which may be fewer than the first call estimated; a
    // leftover tail would be counted into the BIT STRING.
    bits.resize(1 + rsaSize);
    std::vector<Byte> content(std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm));
    const std::vector<Byte> bitString = Element(0x03, bits);
    content.insert(content.end(), bitString.begin(), bitString.end());
    der = Element(0x30, content);
    return true;
  } catch (...) {
    der.clear();
    return false;
  }
}

}  // namespace platform
