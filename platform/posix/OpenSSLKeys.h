// What the POSIX digests and keys share: OpenSSL's digest behind each of our algorithms, and
// the handle the keys keep as the EVP_PKEY it is.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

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

}  // namespace platform
