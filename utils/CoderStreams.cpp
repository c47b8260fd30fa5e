/*
 * Both streams count a byte budget down in Left and the bytes moved up in Count, and they keep the
 * first failure, which every later call answers without touching the wrapped stream.
 */
#include "utils/CoderStreams.h"

#include <algorithm>

#include "utils/StreamUtils.h"

HRESULT Tkav7zLimitedInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (FirstFailure != kS_OK) return FirstFailure;
  const UInt32 want = static_cast<UInt32>(std::min<UInt64>(size, Left));
  if (want == 0) return kS_OK;
  UInt32 got = 0;
  HRESULT hr = ReadFull(Source.Get(), data, want, &got);
  // A source that runs dry is no failure to the coder: it gets the short count with S_OK, and
  // SourceEnded tells the owner.
  if (hr == kS_FALSE) {
    Ended = true;
    hr = kS_OK;
  }
  if (got > want) got = want;
  Left -= got;
  Count += got;
  if (processed != nullptr) *processed = got;
  if (hr == kS_OK && Progress != nullptr && got > 0) hr = Progress->AddCompleted(got);
  if (hr != kS_OK) FirstFailure = hr;
  return hr;
}

HRESULT Tkav7zBoundedOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (FirstFailure != kS_OK) return FirstFailure;
  if (Overflow) return kHResultOutputFull;
  const UInt32 fits = static_cast<UInt32>(std::min<UInt64>(size, Left));
  UInt32 done = 0;
  HRESULT hr = fits > 0 ? WriteFull(Destination.Get(), data, fits, &done) : kS_OK;
  if (done > fits) done = fits;
  Left -= done;
  Count += done;
  if (processed != nullptr) *processed = done;
  if (hr != kS_OK) {
    // The destination took nothing more (S_FALSE) or failed.
    FirstFailure = hr == kS_FALSE ? kE_FAIL : hr;
    return FirstFailure;
  }
  // With 10 bytes left, a write of 16 passes on 10 and answers kHResultOutputFull, while a write
  // of exactly 10 answers S_OK.
  if (fits < size) {
    Overflow = true;
    return kHResultOutputFull;
  }
  return kS_OK;
}
