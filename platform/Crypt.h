// The cryptographic services behind the digest hashers, shaped like the Windows CryptoAPI:
// a provider handle, hash objects made from it, and the same success answers. Windows calls
// the CryptoAPI; POSIX computes through OpenSSL's libcrypto and answers as the system's AES
// provider would (PROV_RSA_FULL offers MD5 and SHA-1 only, PROV_RSA_AES all four digests).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Host.h"

namespace platform {

using CryptProviderHandle = std::uintptr_t;
using CryptHashHandle = std::uintptr_t;

constexpr UInt32 kProvRsaFull = 1;
constexpr UInt32 kProvRsaAes = 24;
constexpr UInt32 kCryptNewKeyset = 0x8;
constexpr UInt32 kCryptSilent = 0x40;
constexpr UInt32 kCalgMd5 = 0x8003;
constexpr UInt32 kCalgSha1 = 0x8004;
constexpr UInt32 kCalgSha256 = 0x800C;
constexpr UInt32 kCalgSha512 = 0x800E;
constexpr UInt32 kHpHashVal = 2;
constexpr UInt32 kHpHashSize = 4;

// Acquires a provider context; when the system answers that the key set is missing or not
// defined, asks once more with kCryptNewKeyset added. True when the last call succeeded.
bool AcquireCryptContext(CryptProviderHandle &provider, const wchar_t *container,
                         const wchar_t *providerName, UInt32 providerType, UInt32 flags) noexcept;
void ReleaseCryptContext(CryptProviderHandle provider) noexcept;
bool CreateCryptHash(CryptProviderHandle provider, UInt32 algId, CryptHashHandle &hash) noexcept;
bool HashCryptData(CryptHashHandle hash, const void *data, UInt32 size) noexcept;
// kHpHashSize answers 4 bytes; kHpHashVal finishes the hash object and answers its digest.
// length holds the room in data and receives the length written.
bool GetCryptHashParam(CryptHashHandle hash, UInt32 param, Byte *data, UInt32 &length) noexcept;
void DestroyCryptHash(CryptHashHandle hash) noexcept;

enum class RegistryRoot { LocalMachine };
// A 4-byte registry value read as a number, or defaultValue when the key or value is missing.
UInt32 ReadRegistryDWord(RegistryRoot root, const std::wstring &subKey,
                         const std::wstring &valueName, UInt32 defaultValue) noexcept;
bool IsWindowsVistaOrLater() noexcept;

}  // namespace platform
