// Digest hashers (MD5, SHA-1, SHA-256, SHA-512) over the platform's digest service
// (platform/Digest.h). None reports a failure: a hasher whose service cannot be had, or does
// not offer the algorithm, has digest size 0, hashes nothing and writes nothing. The service
// is opened once per object, on its first Init.
#pragma once

#include "interfaces/Host.h"
#include "platform/Digest.h"
#include "utils/InterfacedObject.h"

// A hasher that can tell whether it is able to hash: a digest hasher whose last Init got no
// digest object (the system was out of memory, say) would give zeros for a digest. The
// host's hashers do not answer this interface.
KAV_INTERFACE(Ikav7zHasherState, IUnknown,
              GUID{0x5E0C2B7A, 0x4F31, 0x4C8E, {0x9B, 0x0D, 0x71, 0x2A, 0x6E, 0x83, 0xC4, 0x15}})
  KAV_METHOD(bool, CanHash)() KAV_PURE;
KAV_INTERFACE_END

class Tkav7zDigestHasher
    : public TkavImplements<TkavInterfacedObject, IHasher, Ikav7zHasherState> {
 public:
  explicit Tkav7zDigestHasher(platform::DigestSource source);
  ~Tkav7zDigestHasher() override;

  void KAV_STDCALL Init() override;
  void KAV_STDCALL Update(const void *data, UInt32 size) override;
  // Writes DigestSize bytes, zeros when the service gives nothing. The digest is finished
  // after it: Init starts the next one.
  void KAV_STDCALL Final(Byte *digest) override;
  UInt32 KAV_STDCALL GetDigestSize() override { return DigestSize; }
  bool KAV_STDCALL CanHash() override { return HashHandle != 0; }

  void DestroyHash() noexcept;

 private:
  platform::DigestSource Source;
  UInt32 DigestSize = 0;
  platform::DigestServiceHandle Service = 0;
  platform::DigestHandle HashHandle = 0;
};

class Tkav7zMD5Hasher : public Tkav7zDigestHasher {
 public:
  Tkav7zMD5Hasher();
};

class Tkav7zSHA1Hasher : public Tkav7zDigestHasher {
 public:
  Tkav7zSHA1Hasher();
};

class Tkav7zSHA256Hasher : public Tkav7zDigestHasher {
 public:
  Tkav7zSHA256Hasher();
};

class Tkav7zSHA512Hasher : public Tkav7zDigestHasher {
 public:
  Tkav7zSHA512Hasher();
};

#ifdef _WIN32
// On Windows the digest hashers are the CryptoAPI's, and go by its name.
using Tkav7zWinCryptHasher = Tkav7zDigestHasher;
using Tkav7zWinCryptMD5Hasher = Tkav7zMD5Hasher;
using Tkav7zWinCryptSHA1Hasher = Tkav7zSHA1Hasher;
using Tkav7zWinCryptSHA256Hasher = Tkav7zSHA256Hasher;
using Tkav7zWinCryptSHA512Hasher = Tkav7zSHA512Hasher;
#endif

// False only for a hasher that says it cannot hash.
bool HasherCanHash(IHasher *hasher);
