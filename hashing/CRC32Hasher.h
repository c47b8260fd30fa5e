// CRC-32 of zlib and PKZIP: reflected polynomial 0xEDB88320, register preset to all ones and
// inverted at the end. The check value over "123456789" is 0xCBF43926.
#pragma once

#include <cstddef>

#include "plugin/Host.h"
#include "utils/InterfacedObject.h"

// Advances a CRC register (neither preset nor inverted here) over size bytes. Crc32Update
// runs five interleaved eight-byte lanes; Crc32UpdateBytewise is the one-table loop it must
// agree with, kept as the reference the fast one is checked and measured against.
UInt32 Crc32Update(UInt32 state, const void *data, size_t size) noexcept;
UInt32 Crc32UpdateBytewise(UInt32 state, const void *data, size_t size) noexcept;

class Tkav7zCRC32Hasher : public TkavImplements<TkavInterfacedObject, IHasher> {
 public:
  void KAV_STDCALL Init() override { State = 0xFFFFFFFFu; }
  void KAV_STDCALL Update(const void *data, UInt32 size) override {
    State = Crc32Update(State, data, size);
  }
  // Leaves the register alone: Final may be repeated and Update may go on.
  void KAV_STDCALL Final(Byte *digest) override;
  UInt32 KAV_STDCALL GetDigestSize() override { return 4; }

 private:
  UInt32 State = 0;
};
