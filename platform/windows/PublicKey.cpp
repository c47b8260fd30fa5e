// The CryptoAPI imports the key into a verify-only context of the RSA/AES provider, which
// offers SHA-1, SHA-256 and SHA-512. It takes the digest as the hash object's value and
// reads signatures least significant byte first, the reverse of OpenSSL's order.
#include "platform/PublicKey.h"

#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <vector>

#include "platform/windows/Crypt.h"
#include "platform/windows/PublicKeyInfo.h"

namespace platform {

PublicKey::~PublicKey() { Release(); }

void PublicKey::Release() noexcept {
  if (Key != 0) CryptDestroyKey(static_cast<HCRYPTKEY>(Key));
  if (Provider != 0) CryptReleaseContext(static_cast<HCRYPTPROV>(Provider), 0);
  Key = 0;
  Provider = 0;
}

namespace {

// The key as the provider's handle: a SubjectPublicKeyInfo through CryptImportPublicKeyInfo,
// a PKCS #1 key decoded into the CryptoAPI's own key blob.
bool ImportKey(HCRYPTPROV provider, PublicKeyFormat format, const Byte *der, DWORD size,
               HCRYPTKEY &key) noexcept {
  void *decoded = nullptr;
  DWORD decodedSize = 0;
  const LPCSTR structure =
      format == PublicKeyFormat::SubjectPublicKeyInfo ? X509_PUBLIC_KEY_INFO : RSA_CSP_PUBLICKEYBLOB;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, structure, der, size,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize))
    return false;
  const BOOL ok =
      format == PublicKeyFormat::SubjectPublicKeyInfo
          ? CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING,
                                     static_cast<CERT_PUBLIC_KEY_INFO *>(decoded), &key)
          : CryptImportKey(provider, static_cast<const BYTE *>(decoded), decodedSize, 0, 0, &key);
  LocalFree(decoded);
  return ok != FALSE;
}

}  // namespace

bool PublicKey::Load(PublicKeyFormat format, const Byte *der, size_t size) noexcept {
  Release();
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return false;
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    return false;
  HCRYPTKEY key = 0;
  if (!ImportKey(provider, format, der, static_cast<DWORD>(size), key)) {
    CryptReleaseContext(provider, 0);
    return false;
  }
  Provider = provider;
  Key = key;
  return true;
}

bool PublicKey::VerifyDigestSignature(DigestAlgorithm algorithm, const Byte *digest,
                                      UInt32 digestSize, const Byte *signature,
                                      size_t signatureSize) const noexcept {
  if (Key == 0 || digest == nullptr || signature == nullptr) return false;
  if (signatureSize == 0 || signatureSize > 0x7FFFFFFF) return false;
  const HCRYPTHASH hash =
      static_cast<HCRYPTHASH>(DigestHash(Provider, algorithm, digest, digestSize));
  if (hash == 0) return false;
  bool verified = false;
  try {
    const std::vector<BYTE> reversed(std::make_reverse_iterator(signature + signatureSize),
                                     std::make_reverse_iterator(signature));
    verified = CryptVerifySignatureW(hash, reversed.data(), static_cast<DWORD>(signatureSize),
                                     static_cast<HCRYPTKEY>(Key), nullptr, 0) != FALSE;
  } catch (...) {
    verified = false;
  }
  CryptDestroyHash(hash);
  return verified;
}

bool PublicKey::SubjectPublicKeyInfo(std::vector<Byte> &der) const noexcept {
  return RsaPublicKeyInfo(Key, der);
}

}  // namespace platform
