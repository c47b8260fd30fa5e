/*
 * Clips each read to the bytes left in the window, then advances the inherited Position by what
 * the source delivered.
 */
#include "utils/RangeInStream.h"

#include <utility>

Tkav7zRangeInStream::Tkav7zRangeInStream(TArchiveSourceRef source, UInt64 start, UInt64 size)
    : Source(std::move(source)), Start(start) {
  Size = size;
}

HRESULT Tkav7zRangeInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (Position >= Size || size == 0) return kS_OK;
  const UInt64 left = Size - Position;
  // With 10 bytes left, a request for 64 asks the source for 10.
  const UInt32 wanted = left < size ? static_cast<UInt32>(left) : size;
  UInt32 got = 0;
  HRESULT hr = Source->ReadAt(Start + Position, data, wanted, &got);
  // A sequential stream tells its end by the bytes it gives.
  if (hr == kS_FALSE) hr = kS_OK;
  // Done on failure too, so the next read continues after the bytes already delivered.
  Position += got;
  if (processed != nullptr) *processed = got;
  return hr;
}
