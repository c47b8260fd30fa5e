// The system's digest service: MD5, SHA-1, SHA-256 and SHA-512 of the bytes fed. Windows
// computes through the CryptoAPI, POSIX through OpenSSL's libcrypto.
//
// A service is opened once for the digests of one source and kept while they are made; each
// digest object hashes one message. No call raises; each answers whether it succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Host.h"

namespace platform {

enum class DigestAlgorithm : UInt32 { MD5, SHA1, SHA256, SHA512 };

// Where the digests of one algorithm come from.
struct DigestSource {
#ifdef _WIN32
  // A CryptoAPI provider, by name and type, and the algorithm's identifier in it.
  std::wstring ProviderName;
  UInt32 ProviderType = 0;
  UInt32 AlgId = 0;
#else
  DigestAlgorithm Algorithm = DigestAlgorithm::MD5;
#endif
};

// The source of the algorithm. Windows takes MD5 and SHA-1 from the base provider, and
// SHA-256 and SHA-512 from the AES provider, which alone offers them: named for the Windows
// version, of the type the registry records (0 where it records none, which no provider
// accepts).
DigestSource DigestSourceFor(DigestAlgorithm algorithm);

using DigestServiceHandle = std::uintptr_t;
using DigestHandle = std::uintptr_t;

// Windows acquires the provider's context, silently, and makes its key set where it has
// none; POSIX has nothing to acquire. 0 on failure.
bool OpenDigestService(const DigestSource &source, DigestServiceHandle &service) noexcept;
void CloseDigestService(DigestServiceHandle service) noexcept;
// A new digest object; false where the service does not offer the algorithm.
bool CreateDigest(DigestServiceHandle service, const DigestSource &source,
                  DigestHandle &digest) noexcept;
bool GetDigestSize(DigestHandle digest, UInt32 &size) noexcept;
bool UpdateDigest(DigestHandle digest, const void *data, UInt32 size) noexcept;
// Finishes the digest and writes it; length holds the room in data and receives the length
// written. A finished digest takes no more data and gives the same digest again.
bool FinishDigest(DigestHandle digest, Byte *data, UInt32 &length) noexcept;
void DestroyDigest(DigestHandle digest) noexcept;

}  // namespace platform
