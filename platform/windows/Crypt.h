// The CryptoAPI's terms behind the Windows digest service and public keys: provider types,
// algorithm identifiers, and how the provider that offers SHA-2 is found.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Host.h"
#include "platform/Digest.h"

namespace platform {

constexpr UInt32 kProvRsaFull = 1;
constexpr UInt32 kProvRsaAes = 24;
constexpr UInt32 kCalgMd5 = 0x8003;
constexpr UInt32 kCalgSha1 = 0x8004;
constexpr UInt32 kCalgSha256 = 0x800C;
constexpr UInt32 kCalgSha512 = 0x800E;

// The CryptoAPI identifier of the algorithm.
UInt32 CryptAlgId(DigestAlgorithm algorithm) noexcept;

// A hash object of `provider` whose value is the caller's `digestSize`-byte digest made with
// `algorithm`, for a key to sign or check; the caller destroys it. 0 when the provider has
// no such algorithm or the digest is not of its size.
std::uintptr_t DigestHash(std::uintptr_t provider, DigestAlgorithm algorithm, const Byte *digest,
                          UInt32 digestSize) noexcept;

// The provider that offers SHA-2: its name for this Windows version, and its type as the
// registry records it (0 when the registry has no entry for it).
std::wstring AesProviderName();
UInt32 ReadProviderType(const std::wstring &providerName);

enum class RegistryRoot { LocalMachine };
// A 4-byte registry value read as a number, or defaultValue when the key or value is missing.
UInt32 ReadRegistryDWord(RegistryRoot root, const std::wstring &subKey,
                         const std::wstring &valueName, UInt32 defaultValue) noexcept;
bool IsWindowsVistaOrLater() noexcept;

}  // namespace platform
