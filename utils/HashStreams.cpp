/*
 * Passes reads and writes through to a wrapped stream and hashes the bytes on the way. Both
 * variants hand their result to Passed in the base class, which alone advances Size and feeds the
 * hasher, so the count and the digest stay in step.
 */
#include "utils/HashStreams.h"

#include "utils/Errors.h"

Tkav7zHashSequentialStream::Tkav7zHashSequentialStream(IHasher *hasher) : Hasher(hasher) {
  CheckPointer(hasher);
  Hasher->Init();
}

// Size is the number of bytes hashed so far, not the length of the wrapped stream.
HRESULT Tkav7zHashSequentialStream::GetSize(UInt64 *size) {
  if (size == nullptr) return kE_POINTER;
  *size = Size;
  return kS_OK;
}

Tkav7zHashSequentialInStream::Tkav7zHashSequentialInStream(IHasher *hasher,
                                                           ISequentialInStream *stream)
    : TkavImplements(hasher), Stream(stream) {}

void Tkav7zHashSequentialInStream::SetStream(ISequentialInStream *stream) {
  Stream = stream;
  Size = 0;
}

HRESULT Tkav7zHashSequentialInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  // Without a wrapped stream the whole request counts as passed.
  UInt32 n = size;
  HRESULT hr = kS_OK;
  if (Stream) {
    n = 0;
    hr = Stream->Read(data, size, &n);
  }
  if (processed != nullptr) *processed = n;
  // A source claiming more than the buffer holds must not make the hasher read past it.
  if (n > size) return hr == kS_OK ? kE_FAIL : hr;
  Passed(hr, data, n);
  return hr;
}

Tkav7zHashSequentialOutStream::Tkav7zHashSequentialOutStream(IHasher *hasher,
                                                             ISequentialOutStream *stream)
    : TkavImplements(hasher), Stream(stream) {}

HRESULT Tkav7zHashSequentialOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  UInt32 n = size;
  HRESULT hr = kS_OK;
  if (Stream) {
    n = 0;
    hr = Stream->Write(data, size, &n);
  }
  if (processed != nullptr) *processed = n;
  if (n > size) return hr == kS_OK ? kE_FAIL : hr;
  // Anything but S_OK, S_FALSE included, leaves these bytes out of the digest even when n is above
  // 0.
  Passed(hr, data, n);
  return hr;
}
