// A readable, writable, seekable stream for data whose final place is known only later. The
// last block of the contents stays in memory; earlier blocks move, whole, to a temporary file
// that the system deletes when it is closed. A stream never larger than one block never
// touches the disk, and the block goes to disk only when a byte beyond it arrives.
//
// Layout: stream bytes [0, SpilledSize) live in the file at the same offsets, bytes
// [SpilledSize, Size) in Block; SpilledSize grows by whole blocks.
//
// Once a stream has a file, a large block is also copied to the file's tail in 1 MiB pieces
// as they fill, while they are still in the processor's cache; the spill then writes only the
// rest. Those file bytes count for nothing until the spill: reads take the block's bytes from
// Block, and a rewrite inside the block takes its piece back out of the copied range.
#pragma once

#include <memory>

#include "platform/TempFile.h"
#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

KAV_INTERFACE(Ikav7zTempStream, IUnknown,
              GUID{0xCBF2C039, 0x7740, 0x4C02, {0xAE, 0xD4, 0x02, 0x45, 0xF6, 0xDD, 0xCF, 0x13}})
  // Writes the whole contents, from offset 0, to destination; raises its failures. The
  // stream's position is neither used nor changed.
  KAV_METHOD(void, CopyTo)(ISequentialOutStream *destination) KAV_PURE;
  // Empties the stream and closes (so removes) the file; the block is kept for reuse.
  KAV_METHOD(void, Clear)() KAV_PURE;
KAV_INTERFACE_END

class Tkav7zTempStream : public TkavImplements<TkavInterfacedObject, Ikav7zTempStream, IOutStream,
                                               IStreamGetSize, IInStream> {
 public:
  static constexpr UInt32 kDefaultBlockSize = 0x100000;

  // A block size of 0 takes the default of 1 MiB.
  explicit Tkav7zTempStream(UInt32 blockSize);
  // Works in `block`, which the caller owns and keeps until the stream is gone: memory
  // lent from a budget that several streams share.
  Tkav7zTempStream(Byte *block, UInt32 blockSize);
  ~Tkav7zTempStream() override;

  // Both stop at the first failure and return its HRESULT; processed counts the bytes handled
  // before it. A failed spill leaves the block in memory, so the write can be retried.
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT KAV_STDCALL SetSize(UInt64 newSize) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;
  void KAV_STDCALL CopyTo(ISequentialOutStream *destination) override;
  void KAV_STDCALL Clear() override;

  UInt32 GetBlockSize() const noexcept { return BlockSize; }
  UInt64 GetSpilledSize() const noexcept { return SpilledSize; }
  bool HasTempFile() const noexcept { return File.IsOpen(); }

 private:
  void EnsureBlock();
  void ZeroSkipped(UInt32 offset) noexcept;
  void Spill();
  void CopyFilledPieces() noexcept;

  UInt32 BlockSize;
  std::unique_ptr<Byte[]> OwnedBlock;
  Byte *Block = nullptr;  // OwnedBlock's or the lent one
  UInt64 SpilledSize = 0;
  // Block bytes [0, Copied) are also in the file at SpilledSize.
  UInt32 Copied = 0;
  platform::TempFile File;
  UInt64 Position = 0;
  UInt64 Size = 0;
};
