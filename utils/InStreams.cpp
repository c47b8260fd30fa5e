/*
 * Keeps a position for seekable streams and serves reads from a memory block. Seek only moves
 * Position, by rules that SeekStreamPosition holds in one place, and may leave it beyond Size.
 * Read therefore checks the position itself before it copies.
 */
#include "utils/InStreams.h"

#include <cstring>

HRESULT SeekStreamPosition(UInt64 &position, UInt64 size, Int64 offset, UInt32 origin,
                           UInt64 *newPosition) noexcept {
  UInt64 base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCurrent: base = position; break;
    case kSeekEnd: base = size; break;
    default:
      if (newPosition != nullptr) *newPosition = position;
      return kHResultInvalidFunction;
  }
  HRESULT hr = kS_OK;
  if (offset >= 0) {
    UInt64 forward = static_cast<UInt64>(offset);
    // A position past 2^64 - 1 cannot be held; refuse it rather than wrap to a small one.
    if (forward > ~UInt64{0} - base) {
      if (newPosition != nullptr) *newPosition = position;
      return kE_INVALIDARG;
    }
    position = base + forward;
  } else {
    // Negating in unsigned arithmetic also works for the lowest Int64, whose magnitude 2^63 has no
    // positive Int64.
    UInt64 back = UInt64{0} - static_cast<UInt64>(offset);
    // From position 3, an offset of -5 gives back 5, which is more than base 3, so the position
    // becomes 0 and the call fails.
    if (back > base) {
      position = 0;
      hr = kHResultNegativeSeek;
    } else {
      position = base - back;
    }
  }
  if (newPosition != nullptr) *newPosition = position;
  return hr;
}

HRESULT Tkav7zBaseInStream::Read(void *, UInt32, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  return kS_OK;
}

HRESULT Tkav7zBaseInStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  return SeekStreamPosition(Position, Size, offset, origin, newPosition);
}

HRESULT Tkav7zBaseInStream::GetSize(UInt64 *size) {
  if (size != nullptr) *size = Size;
  return kS_OK;
}

Tkav7zFixedMemoryInStream::Tkav7zFixedMemoryInStream(const Byte *data, UInt32 size, bool ownsData)
    : Data(data), OwnsData(ownsData) {
  Size = size;
}

Tkav7zFixedMemoryInStream::~Tkav7zFixedMemoryInStream() { FreeData(); }

// Clearing Data keeps a later call from freeing the block twice.
void Tkav7zFixedMemoryInStream::FreeData() noexcept {
  if (OwnsData && Data != nullptr) delete[] Data;
  Data = nullptr;
}

void Tkav7zFixedMemoryInStream::SetData(const Byte *data, UInt32 size, bool ownsData) {
  // Handing the stream its own block again must not free what it is about to read.
  if (data != Data) FreeData();
  Data = data;
  Size = size;
  // The new flag replaces the old one even for the same block, so a caller can take ownership back
  // or hand it over this way.
  OwnsData = ownsData;
  Position = 0;
}

HRESULT Tkav7zFixedMemoryInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  // Past the end this gives 0, where a plain subtraction would wrap to a huge count. At position 7
  // of 10, a request for 8 copies 3.
  UInt64 available = Position <= Size ? Size - Position : 0;
  UInt32 n = available < size ? static_cast<UInt32>(available) : size;
  if (n > 0) {
    std::memcpy(data, Data + Position, n);
    Position += n;
  }
  if (processed != nullptr) *processed = n;
  return kS_OK;
}
