/*
 * Forwards each write once to the next stream and counts what that stream says it took, not what
 * was offered.
 */
#include "utils/ProgressStreams.h"

HRESULT Tkav7zProgressSequentialOutStream::Write(const void *data, UInt32 size,
                                                 UInt32 *processed) {
  UInt32 done = 0;
  HRESULT hr = Stream->Write(data, size, &done);
  if (processed != nullptr) *processed = done;
  // Bytes taken by a failed write reach the caller through processed, but not the tracker.
  if (hr != kS_OK) return hr;
  return Progress->AddCompleted(done);
}

HRESULT Tkav7zSizeSequentialStream::GetSize(UInt64 *size) {
  if (size == nullptr) return kE_POINTER;
  *size = Size;
  return kS_OK;
}

void Tkav7zSizeSequentialOutStream::SetStream(ISequentialOutStream *stream) {
  Stream = stream;
  Size = 0;
}

HRESULT Tkav7zSizeSequentialOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  // Stands when there is no destination: the whole size counts as written.
  UInt32 done = size;
  HRESULT hr = kS_OK;
  if (Stream) {
    done = 0;
    hr = Stream->Write(data, size, &done);
  }
  if (processed != nullptr) *processed = done;
  if (hr == kS_OK) Size += done;
  return hr;
}
