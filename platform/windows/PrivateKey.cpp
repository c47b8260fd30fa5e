// The CryptoAPI imports the key into an ephemeral context of the RSA/AES provider, which
// offers SHA-1, SHA-256 and SHA-512. A PKCS #8 key is unwrapped here (its algorithm decides
// whether the provider can take it at all), an encrypted one decrypted first with CNG (which
// the CryptoAPI cannot do); the RSA key inside goes through the system's decoder into the
// provider's key blob. The provider takes the digest as the hash object's value and writes
// signatures least significant byte first, the reverse of OpenSSL's order.
#include "platform/PrivateKey.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/FileStart.h"
#include "platform/windows/Crypt.h"
#include "platform/windows/Der.h"
#include "platform/windows/Pkcs8Decrypt.h"
#include "platform/windows/PublicKeyInfo.h"

namespace platform {
namespace {

constexpr Byte kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr Byte kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

// The RSAPrivateKey inside a PrivateKeyInfo: SEQUENCE { INTEGER version, SEQUENCE
// { OID algorithm, parameters }, OCTET STRING key, [0] attributes OPTIONAL }.
PrivateKeyLoad UnwrapPkcs8(const Byte *der, size_t size, const Byte *&rsa, size_t &rsaSize) noexcept {
  const Byte *p = der;
  const Byte *end = der + size;
  TDer info, version, algorithm, oid, key;
  if (!ReadDer(p, end, info) || info.Tag != 0x30 || p != end) return PrivateKeyLoad::Invalid;
  p = info.Content;
  end = info.Content + info.Size;
  if (!ReadDer(p, end, version) || version.Tag != 0x02 || !ReadDer(p, end, algorithm) ||
      algorithm.Tag != 0x30)
    return PrivateKeyLoad::Invalid;
  const Byte *a = algorithm.Content;
  if (!ReadDer(a, algorithm.Content + algorithm.Size, oid)) return PrivateKeyLoad::Invalid;
  if (IsOid(oid, kEcPublicKey, sizeof kEcPublicKey)) return PrivateKeyLoad::EllipticCurveUnsupported;
  if (!IsOid(oid, kRsaEncryption, sizeof kRsaEncryption)) return PrivateKeyLoad::Invalid;
  if (!ReadDer(p, end, key) || key.Tag != 0x04) return PrivateKeyLoad::Invalid;
  rsa = key.Content;
  rsaSize = key.Size;
  return PrivateKeyLoad::Loaded;
}

}  // namespace

PrivateKey::~PrivateKey() { Release(); }

void PrivateKey::Release() noexcept {
  if (Key != 0) CryptDestroyKey(static_cast<HCRYPTKEY>(Key));
  if (Provider != 0) CryptReleaseContext(static_cast<HCRYPTPROV>(Provider), 0);
  Key = 0;
  Provider = 0;
  KeySlot = 0;
}

PrivateKeyLoad PrivateKey::Load(PrivateKeyFormat format, const Byte *der, size_t size,
                                const std::string *passphrase) noexcept {
  Release();
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return PrivateKeyLoad::Invalid;
  const Byte *rsa = der;
  size_t rsaSize = size;
  switch (format) {
    case PrivateKeyFormat::EncryptedPkcs8: {
      std::vector<Byte> info;
      PrivateKeyLoad loaded = DecryptPkcs8(der, size, passphrase, info);
      if (loaded == PrivateKeyLoad::Loaded)
        loaded = Load(PrivateKeyFormat::Pkcs8, info.data(), info.size(), nullptr);
      Wipe(info);
      return loaded;
    }
    case PrivateKeyFormat::EcSec1: return PrivateKeyLoad::EllipticCurveUnsupported;
    case PrivateKeyFormat::Pkcs8: {
      const PrivateKeyLoad unwrapped = UnwrapPkcs8(der, size, rsa, rsaSize);
      if (unwrapped != PrivateKeyLoad::Loaded) return unwrapped;
      break;
    }
    case PrivateKeyFormat::RsaPkcs1: break;
  }
  void *blob = nullptr;
  DWORD blobSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa,
                           static_cast<DWORD>(rsaSize), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob,
                           &blobSize))
    return PrivateKeyLoad::Invalid;
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                 CRYPT_VERIFYCONTEXT | CRYPT_SILENT) != FALSE;
  if (ok) ok = CryptImportKey(provider, static_cast<const BYTE *>(blob), blobSize, 0, 0, &key) != FALSE;
  const ALG_ID algorithm =
      blobSize >= sizeof(BLOBHEADER) ? static_cast<const BLOBHEADER *>(blob)->aiKeyAlg : 0;
  SecureZeroMemory(blob, blobSize);
  LocalFree(blob);
  if (!ok) {
    if (provider != 0) CryptReleaseContext(provider, 0);
    return PrivateKeyLoad::Invalid;
  }
  Provider = provider;
  Key = key;
  KeySlot = algorithm == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
  return PrivateKeyLoad::Loaded;
}

bool PrivateKey::SignDigest(DigestAlgorithm algorithm, const Byte *digest, UInt32 digestSize,
                            std::vector<Byte> &signature) const noexcept {
  signature.clear();
  if (Key == 0 || digest == nullptr) return false;
  // PKCS #1 v1.5 needs the DigestInfo (the digest and at most 19 bytes naming it) and 11
  // bytes of padding within the modulus. The check is ours: Wine's provider writes past its
  // buffer for a key too small for the digest instead of refusing.
  DWORD bits = 0, bitsLength = sizeof bits;
  if (!CryptGetKeyParam(static_cast<HCRYPTKEY>(Key), KP_KEYLEN, reinterpret_cast<BYTE *>(&bits),
                        &bitsLength, 0) ||
      bits / 8 < digestSize + 19 + 11)
    return false;
  const HCRYPTHASH hash =
      static_cast<HCRYPTHASH>(DigestHash(Provider, algorithm, digest, digestSize));
  if (hash == 0) return false;
  bool signed_ = false;
  DWORD length = 0;
  if (CryptSignHashW(hash, KeySlot, nullptr, 0, nullptr, &length) && length != 0) {
    try {
      signature.resize(length);
      signed_ = CryptSignHashW(hash, KeySlot, nullptr, 0, signature.data(), &length) != FALSE;
      signature.resize(signed_ ? length : 0);
      std::reverse(signature.begin(), signature.end());
    } catch (...) {
      signed_ = false;
      signature.clear();
    }
  }
  CryptDestroyHash(hash);
  return signed_;
}

bool PrivateKey::PublicKeyInfo(std::vector<Byte> &der) const noexcept {
  return RsaPublicKeyInfo(Key, der);
}

void Wipe(void *data, size_t size) noexcept {
  if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}

KeyFileRead ReadFileStart(const std::wstring &path, char *buffer, size_t capacity,
                          size_t &got) noexcept {
  got = 0;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? KeyFileRead::Missing
                                                                         : KeyFileRead::Unreadable;
  }
  bool failed = false;
  while (got < capacity) {
    DWORD read = 0;
    if (!ReadFile(file, buffer + got, static_cast<DWORD>(capacity - got), &read, nullptr)) {
      failed = true;
      break;
    }
    if (read == 0) break;
    got += read;
  }
  CloseHandle(file);
  return failed ? KeyFileRead::Unreadable : KeyFileRead::Read;
}

}  // namespace platform
