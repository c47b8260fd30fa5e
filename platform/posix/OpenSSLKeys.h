// What the POSIX digests and keys share: OpenSSL's digest behind each of our algorithms, and
// the handle the keys keep as the EVP_PKEY it is.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "platform/Digest.h"

namespace platform {

inline const EVP_MD *EvpDigest(DigestAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SHA256: return EVP_sha256();
    case DigestAlgorithm::SHA512: return EVP_sha512();
  }
  return nullptr;
}

// The digests a key signs or checks: PHP's OpenSSL signatures know no MD5.
inline const EVP_MD *KeyDigest(DigestAlgorithm algorithm) noexcept {
  return algorithm == DigestAlgorithm::MD5 ? nullptr : EvpDigest(algorithm);
}

inline EVP_PKEY *AsKey(std::uintptr_t key) noexcept { return reinterpret_cast<EVP_PKEY *>(key); }

// The public half of a key as a DER SubjectPublicKeyInfo.
inline bool PublicKeyInfoDer(EVP_PKEY *key, std::vector<Byte> &der) noexcept {
  der.clear();
  if (key == nullptr) return false;
  const int size = i2d_PUBKEY(key, nullptr);
  if (size <= 0) {
    ERR_clear_error();
    return false;
  }
  try {
    der.resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  unsigned char *p = der.data();
  if (i2d_PUBKEY(key, &p) != size) {
    ERR_clear_error();
    der.clear();
    return false;
  }
  return true;
}

}  // namespace platform
