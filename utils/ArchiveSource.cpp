/*
 * Serves offset reads and size queries for an archive under one mutex, from the forward source
 * when there is one and otherwise by seeking in the stream.
 */
#include "utils/ArchiveSource.h"

#include "utils/StreamUtils.h"

HRESULT Tkav7zArchiveSource::ReadAt(UInt64 offset, void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  std::lock_guard<std::mutex> lock(Lock);
  if (Forward) return Forward->ReadAt(offset, data, size, processed);
  HRESULT hr = Stream->Seek(static_cast<Int64>(offset), kSeekSet, nullptr);
  // A seek that "succeeded" otherwise has not said where the stream is.
  if (hr != kS_OK) return hr >= 0 ? kE_FAIL : hr;
  return ReadFull(Stream.Get(), data, size, processed);
}

HRESULT Tkav7zArchiveSource::Size(UInt64 &size) {
  size = 0;
  std::lock_guard<std::mutex> lock(Lock);
  if (Forward) {
    // Before the end, Fetched is a running count and not yet the size.
    if (!Forward->Ended()) return kE_NOTIMPL;
    size = Forward->Fetched();
    return kS_OK;
  }
  return Stream->Seek(0, kSeekEnd, &size);
}
