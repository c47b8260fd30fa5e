// A public key from DER bytes, and the check of a signature made with its
// private key over a digest computed by the caller (PKCS #1 v1.5 for RSA keys, as PHP's
// openssl_sign makes them). POSIX uses OpenSSL's libcrypto, which takes any key type it
// knows; Windows uses the CryptoAPI's RSA provider, which takes RSA keys only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interfaces/Host.h"
#include "platform/Digest.h"

namespace platform {

// What the DER bytes hold: an X.509 SubjectPublicKeyInfo (PEM "PUBLIC KEY"), or a PKCS #1
// RSAPublicKey (PEM "RSA PUBLIC KEY").
enum class PublicKeyFormat { SubjectPublicKeyInfo, RsaPublicKey };

class PublicKey {
 public:
  PublicKey() = default;
  ~PublicKey();
  PublicKey(const PublicKey &) = delete;
  PublicKey &operator=(const PublicKey &) = delete;

  // False when the bytes are not a key this system can use; the object then holds none.
  [[nodiscard]] bool Load(PublicKeyFormat format, const Byte *der, size_t size) noexcept;
  bool IsLoaded() const noexcept { return Key != 0; }

  // `algorithm` made the digest (SHA-1, SHA-256 or SHA-512); the signature is in the
  // big-endian order OpenSSL writes. False for a signature that does not match, also when
  // the check itself cannot run.
  [[nodiscard]] bool VerifyDigestSignature(DigestAlgorithm algorithm, const Byte *digest,
                                           UInt32 digestSize,
                                           const Byte *signature, size_t signatureSize) const
      noexcept;

  // The key as a DER SubjectPublicKeyInfo, encoded anew whatever form it was loaded from: the
  // bytes of `openssl pkey -pubin -outform DER`. False when no key is loaded or the system fails.
  [[nodiscard]] bool SubjectPublicKeyInfo(std::vector<Byte> &der) const noexcept;

 private:
  void Release() noexcept;

  std::uintptr_t Key = 0;
  std::uintptr_t Provider = 0;  // the CryptoAPI context that holds the key; unused on POSIX
};

}  // namespace platform
