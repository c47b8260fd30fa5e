// CRC-32 of zlib and PKZIP: reflected polynomial 0xEDB88320, register preset to all ones and
// inverted at the end. The check value over "123456789" is 0xCBF43926.
#pragma once

#include <cstddef>

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

// Advances a CRC register (neither preset nor inverted here) over size bytes. Crc32Update
// takes the fastest loop this processor has: carry-less multiplication where it offers it,
// else Crc32UpdateTable, which runs five interleaved eight-byte lanes through tables.
// Crc32UpdateBytewise is the one-table loop they must all agree with, kept as the reference
// the fast ones are checked and measured against.
UInt32 Crc32Update(UInt32 state, const void *data, size_t size) noexcept;
UInt32 Crc32UpdateTable(UInt32 state, const void *data, size_t size) noexcept;
UInt32 Crc32UpdateBytewise(UInt32 state, const void *data, size_t size) noexcept;
// True when Crc32Update multiplies carry-less: then it runs several times faster than any
// table-driven CRC-32, the host's included.
bool Crc32IsCarryless() noexcept;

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
