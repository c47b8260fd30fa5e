/*
 * Hashes data through OpenSSL's EVP interface behind calls shaped like the CryptoAPI's. A context
 * records only its provider type, which decides the algorithms a hash can be created with; the
 * hash then takes data until its value is first read, which finishes it. Handles are heap pointers
 * cast to integers, with 0 for none, so the caller must release each one through its matching
 * call.
 */
#include "platform/Crypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <string_view>

namespace platform {
namespace {

struct Provider {
  UInt32 Type;
};

// Digest keeps the finished value because EVP_DigestFinal_ex can run only once per initialisation,
// while the value may be asked for again.
struct Hash {
  EVP_MD_CTX *Context = nullptr;
  bool Finished = false;
  unsigned int DigestLength = 0;
  Byte Digest[EVP_MAX_MD_SIZE];
};

// The algorithms each provider type offers on Windows.
const EVP_MD *DigestFor(UInt32 providerType, UInt32 algId) {
  switch (algId) {
    case kCalgMd5: return EVP_md5();
    case kCalgSha1: return EVP_sha1();
    case kCalgSha256: return providerType == kProvRsaAes ? EVP_sha256() : nullptr;
    case kCalgSha512: return providerType == kProvRsaAes ? EVP_sha512() : nullptr;
    default: return nullptr;
  }
}

Hash *AsHash(CryptHashHandle h) { return reinterpret_cast<Hash *>(h); }

}  // namespace

bool AcquireCryptContext(CryptProviderHandle &provider, const wchar_t *, const wchar_t *,
                         UInt32 providerType, UInt32) noexcept {
  provider = 0;
  if (providerType != kProvRsaFull && providerType != kProvRsaAes) return false;
  Provider *p = new (std::nothrow) Provider{providerType};
  if (p == nullptr) return false;
  provider = reinterpret_cast<CryptProviderHandle>(p);
  return true;
}

void ReleaseCryptContext(CryptProviderHandle provider) noexcept {
  delete reinterpret_cast<Provider *>(provider);
}

// The provider is read here for its type and not kept, so the hash does not depend on the context
// staying open.
bool CreateCryptHash(CryptProviderHandle provider, UInt32 algId, CryptHashHandle &hash) noexcept {
  hash = 0;
  if (provider == 0) return false;
  const EVP_MD *md = DigestFor(reinterpret_cast<Provider *>(provider)->Type, algId);
  if (md == nullptr) return false;
  Hash *h = new (std::nothrow) Hash;
  if (h == nullptr) return false;
  h->Context = EVP_MD_CTX_new();
  if (h->Context == nullptr || EVP_DigestInit_ex(h->Context, md, nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so this one path serves both a failed allocation and a failed
    // initialisation.
    EVP_MD_CTX_free(h->Context);
    delete h;
    return false;
  }
  hash = reinterpret_cast<CryptHashHandle>(h);
  return true;
}

bool HashCryptData(CryptHashHandle hash, const void *data, UInt32 size) noexcept {
  Hash *h = AsHash(hash);
  // A finished hash object takes no more data, as on Windows.
  if (h == nullptr || h->Finished) return false;
  return EVP_DigestUpdate(h->Context, data, size) == 1;
}

bool GetCryptHashParam(CryptHashHandle hash, UInt32 param, Byte *data, UInt32 &length) noexcept {
  Hash *h = AsHash(hash);
  if (h == nullptr) return false;
  if (param == kHpHashSize) {
    UInt32 size = static_cast<UInt32>(EVP_MD_CTX_get_size(h->Context));
    // A null buffer is a size query and succeeds; a buffer that is too short fails, but length
    // still comes back as the size needed.
    if (data == nullptr || length < sizeof(size)) {
      length = sizeof(size);
      return data == nullptr;
    }
    std::memcpy(data, &size, sizeof(size));
    length = sizeof(size);
    return true;
  }
  if (param != kHpHashVal) return false;
  UInt32 size = static_cast<UInt32>(EVP_MD_CTX_get_size(h->Context));
  // The same size protocol as above: for SHA-256 a 20-byte buffer gives false and a length of 32.
  // Returning before the finalisation leaves the hash open for more data.
  if (data == nullptr || length < size) {
    length = size;
    return data == nullptr;
  }
  // The first read of the value closes the hash to HashCryptData; later reads copy the stored
  // bytes.
  if (!h->Finished) {
    if (EVP_DigestFinal_ex(h->Context, h->Digest, &h->DigestLength) != 1) return false;
    h->Finished = true;
  }
  std::memcpy(data, h->Digest, h->DigestLength);
  length = h->DigestLength;
  return true;
}

void DestroyCryptHash(CryptHashHandle hash) noexcept {
  Hash *h = AsHash(hash);
  if (h == nullptr) return;
  EVP_MD_CTX_free(h->Context);
  delete h;
}

UInt32 ReadRegistryDWord(RegistryRoot, const std::wstring &subKey, const std::wstring &valueName,
                         UInt32 defaultValue) noexcept {
  // There is no registry: the one value the plug-in reads, the provider type of the AES
  // provider, has the answer every Windows gives.
  constexpr std::wstring_view kAesProviderKey =
      L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Enhanced RSA and AES "
      L"Cryptographic Provider";
  if (valueName == L"Type" && std::wstring_view(subKey).starts_with(kAesProviderKey))
    return kProvRsaAes;
  return defaultValue;
}

bool IsWindowsVistaOrLater() noexcept { return true; }

}  // namespace platform
