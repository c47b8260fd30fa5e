#include "utils/RangeInStream.h"

#include <utility>

Tkav7zRangeInStream::Tkav7zRangeInStream(IInStream *source, UInt64 start, UInt64 size,
                                         std::shared_ptr<std::mutex> sourceLock)
    : Source(source), Start(start), SourceLock(std::move(sourceLock)) {
  Size = size;
}

HRESULT Tkav7zRangeInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (Position >= Size || size == 0) return kS_OK;
  const UInt64 left = Size - Position;
  const UInt32 wanted = left < size ? static_cast<UInt32>(left) : size;
  UInt32 got = 0;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> lock(*SourceLock);
    hr = Source->Seek(static_cast<Int64>(Start + Position), kSeekSet, nullptr);
    if (hr == kS_OK) {
      hr = Source->Read(data, wanted, &got);
    } else if (hr >= 0) {
      // A seek that "succeeded" otherwise has not said where the stream is.
      hr = kE_FAIL;
    }
  }
  // A source that claims more than it was asked for has not told where it stands.
  if (got > wanted) return kE_FAIL;
  Position += got;
  if (processed != nullptr) *processed = got;
  return hr;
}
