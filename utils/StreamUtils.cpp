/*
 * Moves bytes through sequential streams whose calls may each handle less than they were asked to,
 * by calling again for the rest. ReadFull and WriteFull share one loop and differ in the call they
 * hand it. The two copy routines share another, which reads a chunk, writes it whole and then
 * reports it to progress.
 */
#include "utils/StreamUtils.h"

namespace {

template <class Stream, class Pointer, class Call>
HRESULT TransferFull(Stream *stream, Pointer data, UInt32 size, UInt32 *processed, Call call) {
  if (processed != nullptr) *processed = 0;
  while (size > 0) {
    UInt32 n = 0;
    HRESULT hr = call(stream, data, size, &n);
    if (hr != kS_OK) return hr;
    if (n == 0) return kS_FALSE;
    // Checked before the subtraction: with 10 bytes left and 12 claimed, size would wrap to about
    // 4 billion and data would run past the buffer.
    if (n > size) return kE_FAIL;
    data += n;
    size -= n;
    if (processed != nullptr) *processed += n;
  }
  return kS_OK;
}

// Writes one chunk whole; a destination that accepts nothing would make the copy spin.
HRESULT WriteChunk(ISequentialOutStream *destination, const Byte *data, UInt32 size) {
  while (size > 0) {
    UInt32 n = 0;
    HRESULT hr = destination->Write(data, size, &n);
    if (hr != kS_OK) return hr;
    if (n == 0 || n > size) return kE_FAIL;
    data += n;
    size -= n;
  }
  return kS_OK;
}

// When bounded is false, count plays no part: the end of the source, a failure or the answer of
// progress ends the loop.
HRESULT Copy(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
             ISequentialInStream *source, ISequentialOutStream *destination, bool bounded,
             UInt64 count, UInt64 *copied) {
  if (copied != nullptr) *copied = 0;
  Byte *chunk = static_cast<Byte *>(buffer);
  UInt64 remaining = count;
  // A count of zero is finished before the buffer is looked at, so it succeeds even without one.
  if (bounded && remaining == 0) return kS_OK;
  // Without room a read delivers nothing, which would pass for the end of the source.
  if (chunk == nullptr || bufferSize == 0) return kE_INVALIDARG;
  while (!bounded || remaining > 0) {
    UInt32 ask = bufferSize;
    // For a count of 100000 and a buffer of 65536, full reads are asked for 65536 and then 34464
    // bytes.
    if (bounded && remaining < ask) ask = static_cast<UInt32>(remaining);
    UInt32 n = 0;
    HRESULT hr = source->Read(chunk, ask, &n);
    if (hr != kS_OK) return hr;
    if (n == 0) return kS_OK;
    if (n > ask) return kE_FAIL;
    if (copied != nullptr) *copied += n;
    // Without a bound this wraps around, harmlessly, since remaining is then never consulted.
    remaining -= n;
    hr = WriteChunk(destination, chunk, n);
    if (hr != kS_OK) return hr;
    if (progress != nullptr) {
      hr = progress->AddCompleted(n);
      if (hr != kS_OK) return hr;
    }
  }
  return kS_OK;
}

}  // namespace

HRESULT ReadFull(ISequentialInStream *stream, void *data, UInt32 size, UInt32 *processed) {
  return TransferFull(stream, static_cast<Byte *>(data), size, processed,
                      [](ISequentialInStream *s, Byte *p, UInt32 n, UInt32 *done) {
                        return s->Read(p, n, done);
                      });
}

HRESULT WriteFull(ISequentialOutStream *stream, const void *data, UInt32 size,
                  UInt32 *processed) {
  return TransferFull(stream, static_cast<const Byte *>(data), size, processed,
                      [](ISequentialOutStream *s, const Byte *p, UInt32 n, UInt32 *done) {
                        return s->Write(p, n, done);
                      });
}

HRESULT CopyStreamToEnd(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                        ISequentialInStream *source, ISequentialOutStream *destination,
                        UInt64 *copied) {
  return Copy(buffer, bufferSize, progress, source, destination, false, 0, copied);
}

HRESULT CopyStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                        ISequentialInStream *source, ISequentialOutStream *destination,
                        UInt64 count, UInt64 *copied) {
  return Copy(buffer, bufferSize, progress, source, destination, true, count, copied);
}
