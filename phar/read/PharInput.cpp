/*
 * Keeps a window of the stream in a buffer it is given, as the range from Begin to End. Refill,
 * and Take once the window is drained, pull bytes through ReadStream, which counts them against
 * the limit and latches the end of the input until Start resets it.
 */
#include "phar/read/PharInput.h"

#include <algorithm>
#include <cstring>

#include "utils/StreamUtils.h"

void TPharInput::Start() {
  Begin = End = 0;
  WindowOffset = 0;
  Read = 0;
  StreamEnded = false;
  ReadFailure = kS_OK;
  Refill();
}

UInt32 TPharInput::ReadStream(Byte *data, UInt32 size) {
  if (StreamEnded) return 0;
  // With 8 bytes read of a limit of 10, a size of 4 becomes 2.
  const UInt32 want = static_cast<UInt32>(std::min<UInt64>(size, Limit - Read));
  UInt32 got = 0;
  const HRESULT hr = want == 0 ? kS_OK : ReadFull(Stream, data, want, &got);
  Read += got;
  // S_FALSE is a short read: the stream has ended.
  if (hr != kS_OK && hr != kS_FALSE) ReadFailure = hr;
  if (hr != kS_OK || Read == Limit) StreamEnded = true;
  return got;
}

void TPharInput::Refill() {
  if (Begin > 0) {
    std::memmove(Buffer, Buffer + Begin, End - Begin);
    WindowOffset += Begin;
    End -= Begin;
    Begin = 0;
  }
  if (End < Capacity) End += ReadStream(Buffer + End, Capacity - End);
}

bool TPharInput::Ensure(UInt32 count) {
  if (Held() >= count) return true;
  Refill();
  return Held() >= count;
}

bool TPharInput::Take(std::string &out, UInt32 count) {
  const UInt32 fromBuffer = std::min(count, Held());
  out.assign(reinterpret_cast<const char *>(Data()), fromBuffer);
  Drop(fromBuffer);
  const UInt32 left = count - fromBuffer;
  if (left == 0) return true;
  if (StreamEnded) return false;
  // The buffer is empty here, and the rest goes past it into the string.
  const size_t have = out.size();
  out.resize(have + left);
  const UInt32 got = ReadStream(reinterpret_cast<Byte *>(out.data()) + have, left);
  // Begin equals End here, so this moves Position past the string's bytes: offset 100, End 50 and
  // got 30 give 180.
  WindowOffset += End + got;
  Begin = End = 0;
  out.resize(have + got);
  return got == left;
}
