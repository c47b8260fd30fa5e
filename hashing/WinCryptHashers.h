// Digest hashers over the system's cryptographic provider. None reports a failure: a hasher
// whose provider cannot be had, or does not offer the algorithm, has digest size 0, hashes
// nothing and writes nothing. The provider is acquired once per object, on its first Init.
//
// The base provider offers MD5 and SHA-1 only, so SHA-256 and SHA-512 use the AES provider
// (its name chosen by the Windows version, its type read from the registry).
#pragma once

#include <string>

#include "platform/Crypt.h"
#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

// A hasher that can tell whether it is able to hash: a CryptoAPI hasher whose last Init got
// no hash object (the system was out of memory, say) would give zeros for a digest. The
// host's hashers do not answer this interface.
KAV_INTERFACE(Ikav7zHasherState, IUnknown,
              GUID{0x5E0C2B7A, 0x4F31, 0x4C8E, {0x9B, 0x0D, 0x71, 0x2A, 0x6E, 0x83, 0xC4, 0x15}})
  KAV_METHOD(bool, CanHash)() KAV_PURE;
KAV_INTERFACE_END

class Tkav7zWinCryptHasher
    : public TkavImplements<TkavInterfacedObject, IHasher, Ikav7zHasherState> {
 public:
  Tkav7zWinCryptHasher(std::wstring providerName, UInt32 providerType, UInt32 algId);
  ~Tkav7zWinCryptHasher() override;

  void KAV_STDCALL Init() override;
  void KAV_STDCALL Update(const void *data, UInt32 size) override;
  // Writes DigestSize bytes, zeros when the provider gives nothing. The digest is finished
  // after it: Init starts the next one.
  void KAV_STDCALL Final(Byte *digest) override;
  UInt32 KAV_STDCALL GetDigestSize() override { return DigestSize; }
  bool KAV_STDCALL CanHash() override { return HashHandle != 0; }

  void DestroyHash() noexcept;

 private:
  std::wstring ProviderName;
  UInt32 ProviderType;
  UInt32 AlgId;
  UInt32 DigestSize = 0;
  platform::CryptProviderHandle Provider = 0;
  platform::CryptHashHandle HashHandle = 0;
};

class Tkav7zWinCryptMD5Hasher : public Tkav7zWinCryptHasher {
 public:
  Tkav7zWinCryptMD5Hasher();
};

class Tkav7zWinCryptSHA1Hasher : public Tkav7zWinCryptHasher {
 public:
  Tkav7zWinCryptSHA1Hasher();
};

class Tkav7zWinCryptSHA256Hasher : public Tkav7zWinCryptHasher {
 public:
  Tkav7zWinCryptSHA256Hasher();
};

class Tkav7zWinCryptSHA512Hasher : public Tkav7zWinCryptHasher {
 public:
  Tkav7zWinCryptSHA512Hasher();
};

// False only for a hasher that says it cannot hash.
bool HasherCanHash(IHasher *hasher);

// The provider that offers SHA-2: its name for this Windows version, and its type as the
// registry records it (0 when the registry has no entry for it).
std::wstring AesProviderName();
UInt32 ReadProviderType(const std::wstring &providerName);
