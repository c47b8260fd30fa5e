// EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier,
// encryptedData OCTET STRING }, where the algorithm is PBES2 (RFC 8018):
//   SEQUENCE { OID pbes2, SEQUENCE {
//     SEQUENCE { OID pbkdf2, SEQUENCE { OCTET STRING salt, INTEGER iterations,
//                                       INTEGER keyLength OPTIONAL, prf DEFAULT hmacWithSHA1 } },
//     SEQUENCE { OID aes-N-cbc, OCTET STRING iv } } }
// A wrong passphrase shows in the padding, or else in bytes that are no PrivateKeyInfo.
#include "platform/windows/Pkcs8Decrypt.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/windows/Der.h"

namespace platform {
namespace {

constexpr Byte kPbes2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
constexpr Byte kPbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
// hmacWithSHA1 .. hmacWithSHA512 end in 7, 9, 10 and 11 (8 is SHA-224, which CNG lacks).
constexpr Byte kHmacPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
// aes128-CBC, aes192-CBC and aes256-CBC end in 2, 22 and 42.
constexpr Byte kAesPrefix[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};
constexpr size_t kAesBlock = 16;

bool HasPrefix(const TDer &oid, const Byte *prefix, size_t size) noexcept {
  return oid.Tag == 0x06 && oid.Size == size + 1 && std::memcmp(oid.Content, prefix, size) == 0;
}

// The HMAC's hash by its OID, or null.
const wchar_t *HmacHash(const TDer &oid) noexcept {
  if (!HasPrefix(oid, kHmacPrefix, sizeof kHmacPrefix)) return nullptr;
  switch (oid.Content[sizeof kHmacPrefix]) {
    case 7: return BCRYPT_SHA1_ALGORITHM;
    case 9: return BCRYPT_SHA256_ALGORITHM;
    case 10: return BCRYPT_SHA384_ALGORITHM;
    case 11: return BCRYPT_SHA512_ALGORITHM;
    default: return nullptr;
  }
}

// The AES key size by the cipher's OID, or 0.
size_t AesKeySize(const TDer &oid) noexcept {
  if (!HasPrefix(oid, kAesPrefix, sizeof kAesPrefix)) return 0;
  switch (oid.Content[sizeof kAesPrefix]) {
    case 2: return 16;
    case 22: return 24;
    case 42: return 32;
    default: return 0;
  }
}

// A positive INTEGER that fits 32 bits.
bool ReadCount(const TDer &integer, UInt32 &value) noexcept {
  if (integer.Tag != 0x02 || integer.Size == 0 || (integer.Content[0] & 0x80) != 0) return false;
  const Byte *p = integer.Content;
  size_t size = integer.Size;
  if (size > 1 && *p == 0) {
    ++p;
    --size;
  }
  if (size > 4) return false;
  UInt64 v = 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  value = static_cast<UInt32>(v);
  return value != 0;
}

// An AlgorithmIdentifier: its OID and where its parameters lie (empty when absent).
bool ReadAlgorithm(const Byte *&p, const Byte *end, TDer &oid, const Byte *&params,
                   const Byte *&paramsEnd) noexcept {
  TDer algorithm;
  if (!ReadDer(p, end, algorithm) || algorithm.Tag != 0x30) return false;
  params = algorithm.Content;
  paramsEnd = algorithm.Content + algorithm.Size;
  return ReadDer(params, paramsEnd, oid) && oid.Tag == 0x06;
}

struct TScheme {
  const wchar_t *Hash = nullptr;
  TDer Salt;
  UInt32 Iterations = 0;
  size_t KeySize = 0;
  TDer Iv;
  TDer Data;
};

PrivateKeyLoad ParseScheme(const Byte *der, size_t size, TScheme &s) noexcept {
  const Byte *p = der;
  const Byte *end = der + size;
  TDer sealed, oid;
  if (!ReadDer(p, end, sealed) || sealed.Tag != 0x30 || p != end) return PrivateKeyLoad::Invalid;
  p = sealed.Content;
  end = sealed.Content + sealed.Size;
  const Byte *params = nullptr, *paramsEnd = nullptr;
  if (!ReadAlgorithm(p, end, oid, params, paramsEnd) || !ReadDer(p, end, s.Data) ||
      s.Data.Tag != 0x04 || p != end)
    return PrivateKeyLoad::Invalid;
  // PBES1 and PKCS #12's schemes (DES, RC2, RC4 over MD5 or SHA-1) are not taken.
  if (!IsOid(oid, kPbes2, sizeof kPbes2)) return PrivateKeyLoad::EncryptionUnsupported;
  TDer pbes2;
  if (!ReadDer(params, paramsEnd, pbes2) || pbes2.Tag != 0x30 || params != paramsEnd)
    return PrivateKeyLoad::Invalid;
  p = pbes2.Content;
  end = pbes2.Content + pbes2.Size;
  TDer kdf, cipher;
  const Byte *kdfParams = nullptr, *kdfEnd = nullptr, *cipherParams = nullptr, *cipherEnd = nullptr;
  if (!ReadAlgorithm(p, end, kdf, kdfParams, kdfEnd) ||
      !ReadAlgorithm(p, end, cipher, cipherParams, cipherEnd) || p != end)
    return PrivateKeyLoad::Invalid;
  // scrypt as the key derivation, DES, 3DES or RC2 as the cipher.
  s.KeySize = AesKeySize(cipher);
  if (!IsOid(kdf, kPbkdf2, sizeof kPbkdf2) || s.KeySize == 0)
    return PrivateKeyLoad::EncryptionUnsupported;
  if (!ReadDer(cipherParams, cipherEnd, s.Iv) || s.Iv.Tag != 0x04 || s.Iv.Size != kAesBlock ||
      cipherParams != cipherEnd)
    return PrivateKeyLoad::Invalid;

  TDer pbkdf2, salt, iterations;
  if (!ReadDer(kdfParams, kdfEnd, pbkdf2) || pbkdf2.Tag != 0x30 || kdfParams != kdfEnd)
    return PrivateKeyLoad::Invalid;
  p = pbkdf2.Content;
  end = pbkdf2.Content + pbkdf2.Size;
  // A salt from another source than the octets themselves is PBES2's unused alternative.
  if (!ReadDer(p, end, s.Salt) || s.Salt.Tag != 0x04) return PrivateKeyLoad::Invalid;
  if (!ReadDer(p, end, iterations) || !ReadCount(iterations, s.Iterations))
    return PrivateKeyLoad::Invalid;
  s.Hash = BCRYPT_SHA1_ALGORITHM;
  if (p != end && *p == 0x02) {
    TDer keyLength;
    UInt32 length = 0;
    if (!ReadDer(p, end, keyLength) || !ReadCount(keyLength, length) || length != s.KeySize)
      return PrivateKeyLoad::Invalid;
  }
  if (p != end) {
    TDer prf;
    const Byte *prfParams = nullptr, *prfEnd = nullptr;
    if (!ReadAlgorithm(p, end, prf, prfParams, prfEnd) || p != end) return PrivateKeyLoad::Invalid;
    s.Hash = HmacHash(prf);
    if (s.Hash == nullptr) return PrivateKeyLoad::EncryptionUnsupported;
  }
  if (s.Data.Size == 0 || s.Data.Size % kAesBlock != 0 || s.Data.Size > 0x7FFFFFFF)
    return PrivateKeyLoad::Invalid;
  return PrivateKeyLoad::Loaded;
}

// The PBKDF2 key from the passphrase; false when the system fails.
bool DeriveKey(const TScheme &s, const std::string &passphrase, Byte *key) noexcept {
  BCRYPT_ALG_HANDLE hmac = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&hmac, s.Hash, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // The empty passphrase needs a pointer all the same.
  Byte none = 0;
  PUCHAR bytes = passphrase.empty()
                     ? &none
                     : reinterpret_cast<PUCHAR>(const_cast<char *>(passphrase.data()));
  const bool ok = BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
      hmac, bytes, static_cast<ULONG>(passphrase.size()), const_cast<PUCHAR>(s.Salt.Content),
      static_cast<ULONG>(s.Salt.Size), s.Iterations, key, static_cast<ULONG>(s.KeySize), 0));
  BCryptCloseAlgorithmProvider(hmac, 0);
  return ok;
}

// The encrypted data decrypted into `plain`, padding and all; false when the system fails.
bool DecryptData(const TScheme &s, const Byte *key, std::vector<Byte> &plain) noexcept {
  BCRYPT_ALG_HANDLE aes = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0)))
    return false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  PUCHAR cbc = reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_CBC));
  bool ok = BCRYPT_SUCCESS(
                BCryptSetProperty(aes, BCRYPT_CHAINING_MODE, cbc, sizeof BCRYPT_CHAIN_MODE_CBC, 0)) &&
            BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0,
                                                      const_cast<PUCHAR>(key),
                                                      static_cast<ULONG>(s.KeySize), 0));
  if (ok) {
    Byte iv[kAesBlock];
    std::memcpy(iv, s.Iv.Content, kAesBlock);
    ULONG got = 0;
    try {
      plain.resize(s.Data.Size);
      ok = BCRYPT_SUCCESS(BCryptDecrypt(handle, const_cast<PUCHAR>(s.Data.Content),
                                        static_cast<ULONG>(s.Data.Size), nullptr, iv, kAesBlock,
                                        plain.data(), static_cast<ULONG>(plain.size()), &got, 0)) &&
           got == s.Data.Size;
    } catch (...) {
      ok = false;
    }
    BCryptDestroyKey(handle);
  }
  BCryptCloseAlgorithmProvider(aes, 0);
  return ok;
}

// Strips the PKCS #7 padding; false when it is none, as after a wrong passphrase.
bool Unpad(std::vector<Byte> &plain) noexcept {
  const size_t pad = plain.empty() ? 0 : plain.back();
  if (pad == 0 || pad > kAesBlock || pad > plain.size()) return false;
  for (size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (plain[i] != pad) return false;
  Wipe(plain.data() + plain.size() - pad, pad);
  plain.resize(plain.size() - pad);
  return true;
}

// SEQUENCE { INTEGER version, SEQUENCE algorithm, ... } filling the bytes exactly.
bool LooksLikeKeyInfo(const std::vector<Byte> &plain) noexcept {
  const Byte *p = plain.data();
  const Byte *end = p + plain.size();
  TDer info, version, algorithm;
  if (!ReadDer(p, end, info) || info.Tag != 0x30 || p != end) return false;
  p = info.Content;
  end = info.Content + info.Size;
  return ReadDer(p, end, version) && version.Tag == 0x02 && ReadDer(p, end, algorithm) &&
         algorithm.Tag == 0x30;
}

}  // namespace

PrivateKeyLoad DecryptPkcs8(const Byte *der, size_t size, const std::string *passphrase,
                            std::vector<Byte> &info) noexcept {
  Wipe(info);
  TScheme scheme;
  const PrivateKeyLoad parsed = ParseScheme(der, size, scheme);
  if (parsed != PrivateKeyLoad::Loaded) return parsed;
  if (passphrase == nullptr) return PrivateKeyLoad::NeedsPassphrase;
  if (passphrase->size() > 0x7FFFFFFF) return PrivateKeyLoad::WrongPassphrase;
  Byte key[32];
  bool ok = DeriveKey(scheme, *passphrase, key) && DecryptData(scheme, key, info);
  SecureZeroMemory(key, sizeof key);
  // A system without the hash or the cipher cannot decrypt the key.
  if (!ok) {
    Wipe(info);
    return PrivateKeyLoad::EncryptionUnsupported;
  }
  if (!Unpad(info) || !LooksLikeKeyInfo(info)) {
    Wipe(info);
    return PrivateKeyLoad::WrongPassphrase;
  }
  return PrivateKeyLoad::Loaded;
}

}  // namespace platform
