// The CryptoAPI imports the key into a verify-only context of the RSA/AES provider, which
// offers SHA-1, SHA-256 and SHA-512. It takes the digest as the hash object's value and
// reads signatures least significant byte first, the reverse of OpenSSL's order.
#include "platform/PublicKey.h"

#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <vector>

namespace platform {

PublicKey::~PublicKey() { Release(); }

void PublicKey::Release() noexcept {
  if (Key != 0) CryptDestroyKey(static_cast<HCRYPTKEY>(Key));
  if (Provider != 0) CryptReleaseContext(static_cast<HCRYPTPROV>(Provider), 0);
  Key = 0;
  Provider = 0;
}

bool PublicKey::Load(const Byte *der, size_t size) noexcept {
  Release();
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return false;
  CERT_PUBLIC_KEY_INFO *info = nullptr;
  DWORD infoSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der, static_cast<DWORD>(size),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &infoSize))
    return false;
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                 CRYPT_VERIFYCONTEXT | CRYPT_SILENT) != FALSE;
  if (ok) ok = CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING, info, &key) != FALSE;
  LocalFree(info);
  if (!ok) {
    if (provider != 0) CryptReleaseContext(provider, 0);
    return false;
  }
  Provider = provider;
  Key = key;
  return true;
}

bool PublicKey::VerifyDigestSignature(UInt32 hashAlgId, const Byte *digest, UInt32 digestSize,
                                      const Byte *signature, size_t signatureSize) const noexcept {
  if (Key == 0 || digest == nullptr || signature == nullptr) return false;
  if (signatureSize == 0 || signatureSize > 0x7FFFFFFF) return false;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(static_cast<HCRYPTPROV>(Provider), hashAlgId, 0, 0, &hash)) return false;
  bool verified = false;
  DWORD size = 0, sizeLength = sizeof size;
  if (CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE *>(&size), &sizeLength, 0) &&
      size == digestSize &&
      CryptSetHashParam(hash, HP_HASHVAL, const_cast<BYTE *>(digest), 0)) {
    try {
      const std::vector<BYTE> reversed(std::make_reverse_iterator(signature + signatureSize),
                                       std::make_reverse_iterator(signature));
      verified = CryptVerifySignatureW(hash, reversed.data(), static_cast<DWORD>(signatureSize),
                                       static_cast<HCRYPTKEY>(Key), nullptr, 0) != FALSE;
    } catch (...) {
      verified = false;
    }
  }
  CryptDestroyHash(hash);
  return verified;
}

}  // namespace platform
