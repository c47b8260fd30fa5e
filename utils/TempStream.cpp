/*
 * Keeps a growing stream in one memory block and moves that block to a temporary file each time a
 * write lands beyond it. Write, Read and CopyTo compare offsets with SpilledSize to choose between
 * file and block. Write is what grows Size, and it ends by giving full pieces of a large block an
 * early copy to the file. Failures inside Write and Read are raised and turned into a result by
 * GuardHResult, while CopyTo lets them out.
 */
#include "utils/TempStream.h"

#include <algorithm>
#include <cstring>

#include "utils/Errors.h"
#include "utils/InStreams.h"
#include "utils/StreamUtils.h"

namespace {

constexpr UInt32 kCopyChunk = 65536;
constexpr UInt32 kEarlyPiece = 0x100000;

// The result never exceeds b, so the cast loses nothing.
UInt32 Smaller(UInt64 a, UInt32 b) { return a < b ? static_cast<UInt32>(a) : b; }

}  // namespace

Tkav7zTempStream::Tkav7zTempStream(UInt32 blockSize)
    : BlockSize(blockSize != 0 ? blockSize : kDefaultBlockSize) {}

// OwnedBlock stays empty here, so the destructor does not free the lent memory.
Tkav7zTempStream::Tkav7zTempStream(Byte *block, UInt32 blockSize)
    : BlockSize(blockSize), Block(block) {}

Tkav7zTempStream::~Tkav7zTempStream() { Clear(); }

void Tkav7zTempStream::EnsureBlock() {
  // Zeroed, so that bytes skipped by a seek past the end never carry stale heap contents.
  if (!Block) {
    OwnedBlock.reset(new Byte[BlockSize]());
    Block = OwnedBlock.get();
  }
}

// Bytes of the block between the end of the contents and `offset` that a write past the end
// skips: a lent block, or one used again after Clear, holds earlier contents there.
void Tkav7zTempStream::ZeroSkipped(UInt32 offset) noexcept {
  // Size can lie below SpilledSize while a write far past the end spills block after block; the
  // block then holds no contents and is zeroed from its start.
  const UInt64 end = Size > SpilledSize ? Size - SpilledSize : 0;
  if (offset > end) std::memset(Block + end, 0, offset - end);
}

void Tkav7zTempStream::Spill() {
  EnsureBlock();
  ZeroSkipped(BlockSize);
  if (!File.IsOpen()) File.Create();
  // Only the part not copied early is written. SpilledSize and Copied change after the write has
  // succeeded, so a failure leaves the block current.
  UInt32 rest = BlockSize - Copied;
  if (File.WriteAt(SpilledSize + Copied, Block + Copied, rest) != rest)
    RaiseOleSysError(kE_FAIL);
  SpilledSize += BlockSize;
  Copied = 0;
}

void Tkav7zTempStream::CopyFilledPieces() noexcept {
  if (!File.IsOpen() || BlockSize <= kEarlyPiece || Size <= SpilledSize) return;
  UInt32 filled = static_cast<UInt32>(std::min<UInt64>(Size - SpilledSize, BlockSize));
  if (filled < Copied || filled - Copied < kEarlyPiece) return;
  // Rounds down to whole pieces: with 2.5 MiB filled and nothing copied, 2 MiB go out and the last
  // half waits.
  UInt32 n = (filled - Copied) / kEarlyPiece * kEarlyPiece;
  // Only a head start: on any failure the spill writes these bytes again and reports it.
  try {
    if (File.WriteAt(SpilledSize + Copied, Block + Copied, n) == n) Copied += n;
  } catch (...) {
  }
}

HRESULT Tkav7zTempStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  return GuardHResult([&] {
    const Byte *p = static_cast<const Byte *>(data);
    while (size > 0) {
      UInt32 n;
      if (Position < SpilledSize) {
        n = Smaller(SpilledSize - Position, size);
        if (File.WriteAt(Position, p, n) != n) RaiseOleSysError(kE_FAIL);
      } else if (Position - SpilledSize < BlockSize) {
        EnsureBlock();
        UInt32 offset = static_cast<UInt32>(Position - SpilledSize);
        n = std::min(BlockSize - offset, size);
        // Must run before Size grows, because the skipped range is measured from the old end.
        ZeroSkipped(offset);
        std::memcpy(Block + offset, p, n);
        // File bytes from offset on are now stale. If 2 MiB were copied and the write starts at
        // 0.5 MiB, Copied falls to 0.5 MiB and copying resumes there.
        if (offset < Copied) Copied = offset;
      } else {
        Spill();
        // A spill consumes none of the caller's bytes, so the position is tested again; a seek
        // several blocks past the end spills once for each block.
        continue;
      }
      p += n;
      size -= n;
      Position += n;
      if (processed != nullptr) *processed += n;
      if (Size < Position) Size = Position;
    }
    CopyFilledPieces();
    return kS_OK;
  });
}

HRESULT Tkav7zTempStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  return GuardHResult([&] {
    Byte *p = static_cast<Byte *>(data);
    while (size > 0 && Position < Size) {
      UInt32 n;
      if (Position < SpilledSize) {
        // Bounded by Size too, since a write that failed after spilling skipped blocks leaves Size
        // below SpilledSize.
        n = Smaller(std::min(Size, SpilledSize) - Position, size);
        if (File.ReadAt(Position, p, n) != n) RaiseOleSysError(kE_FAIL);
      } else {
        UInt64 offset = Position - SpilledSize;
        n = Smaller(Size - SpilledSize - offset, size);
        std::memcpy(p, Block + offset, n);
      }
      p += n;
      size -= n;
      Position += n;
      if (processed != nullptr) *processed += n;
    }
    return kS_OK;
  });
}

HRESULT Tkav7zTempStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  return SeekStreamPosition(Position, Size, offset, origin, newPosition);
}

// The contents grow through Write and are dropped by Clear; no other length change is offered.
HRESULT Tkav7zTempStream::SetSize(UInt64) { return kE_NOTIMPL; }

HRESULT Tkav7zTempStream::GetSize(UInt64 *size) {
  if (size == nullptr) return kE_POINTER;
  *size = Size;
  return kS_OK;
}

void Tkav7zTempStream::CopyTo(ISequentialOutStream *destination) {
  CheckPointer(destination);
  if (SpilledSize > 0) {
    UInt64 remaining = std::min(SpilledSize, Size);
    UInt32 chunk = Smaller(remaining, kCopyChunk);
    std::unique_ptr<Byte[]> scratch(new Byte[chunk > 0 ? chunk : 1]);
    UInt64 offset = 0;
    while (remaining > 0) {
      UInt32 n = Smaller(remaining, chunk);
      if (File.ReadAt(offset, scratch.get(), n) != n) RaiseOleSysError(kE_FAIL);
      HRESULT hr = WriteFull(destination, scratch.get(), n, nullptr);
      if (hr != kS_OK) RaiseOleSysError(hr);
      offset += n;
      remaining -= n;
    }
  }
  if (Size > SpilledSize) {
    HRESULT hr =
        WriteFull(destination, Block, static_cast<UInt32>(Size - SpilledSize), nullptr);
    if (hr != kS_OK) RaiseOleSysError(hr);
  }
}

// SpilledSize and Copied describe the closed file, so they must be reset along with it.
void Tkav7zTempStream::Clear() {
  File.Close();
  SpilledSize = 0;
  Copied = 0;
  Position = 0;
  Size = 0;
}
