// A private key from DER bytes, and the signature it makes over a digest computed by the
// caller, as PHP's openssl_sign makes it: PKCS #1 v1.5 for RSA keys, and on POSIX also
// ECDSA (DER-encoded) for elliptic-curve keys. POSIX uses OpenSSL's libcrypto; Windows the
// CryptoAPI's RSA provider, which takes RSA keys only, with CNG decrypting a key encrypted
// with PBES2 (PBKDF2 and AES), the one scheme it is given.
//
// The key's bytes and the passphrase are the caller's to wipe (Wipe); what the system holds
// of the key is released with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/Host.h"
#include "platform/Digest.h"

namespace platform {

// What the DER bytes hold, by the PEM label they came in.
enum class PrivateKeyFormat {
  Pkcs8,           // "PRIVATE KEY": a PKCS #8 PrivateKeyInfo
  EncryptedPkcs8,  // "ENCRYPTED PRIVATE KEY": a PKCS #8 EncryptedPrivateKeyInfo
  RsaPkcs1,        // "RSA PRIVATE KEY": a PKCS #1 RSAPrivateKey
  EcSec1,          // "EC PRIVATE KEY": an SEC 1 ECPrivateKey
};

enum class PrivateKeyLoad {
  Loaded,
  // An encrypted key and no passphrase, or one that does not decrypt it.
  NeedsPassphrase,
  WrongPassphrase,
  // A key this system cannot sign with (on Windows an elliptic-curve key, or an encrypted
  // key of another scheme than PBES2 with PBKDF2 and AES).
  EllipticCurveUnsupported,
  EncryptionUnsupported,
  // Bytes that are no key of the format.
  Invalid,
};

class PrivateKey {
 public:
  PrivateKey() = default;
  ~PrivateKey();
  PrivateKey(const PrivateKey &) = delete;
  PrivateKey &operator=(const PrivateKey &) = delete;

  // `passphrase` (UTF-8) is used only for an encrypted key; null when the host has none.
  [[nodiscard]] PrivateKeyLoad Load(PrivateKeyFormat format, const Byte *der, size_t size,
                                    const std::string *passphrase) noexcept;
  bool IsLoaded() const noexcept { return Key != 0; }
  void Release() noexcept;

  // The signature of a `digestSize`-byte digest made with `algorithm` (SHA-1, SHA-256 or
  // SHA-512), in the big-endian order OpenSSL writes and PHP reads. False when the key
  // cannot sign it (a key too small for the digest) or the system fails.
  [[nodiscard]] bool SignDigest(DigestAlgorithm algorithm, const Byte *digest, UInt32 digestSize,
                                std::vector<Byte> &signature) const noexcept;
  // The public half of the key as a DER SubjectPublicKeyInfo, as PublicKey gives it, so that
  // the two compare byte for byte. False when no key is loaded or the system fails.
  [[nodiscard]] bool PublicKeyInfo(std::vector<Byte> &der) const noexcept;

 private:
  std::uintptr_t Key = 0;
  std::uintptr_t Provider = 0;  // the CryptoAPI context that holds the key; unused on POSIX
  UInt32 KeySlot = 0;           // the CryptoAPI's slot of the imported key
};

// Overwrites the bytes in a way the compiler keeps.
void Wipe(void *data, size_t size) noexcept;
inline void Wipe(std::string &s) noexcept {
  Wipe(s.data(), s.size());
  s.clear();
}
inline void Wipe(std::vector<Byte> &v) noexcept {
  Wipe(v.data(), v.size());
  v.clear();
}

enum class KeyFileRead { Read, Missing, Unreadable, TooLong };
// The whole of a small file named by the host's path (relative to the current folder).
KeyFileRead ReadKeyFile(const std::wstring &path, size_t limit, std::string &bytes) noexcept;

}  // namespace platform
