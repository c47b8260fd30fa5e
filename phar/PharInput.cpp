#include "phar/PharInput.h"

#include <algorithm>
#include <cstring>

#include "utils/Errors.h"
#include "utils/StreamUtils.h"

void TPharInput::Start() {
  CheckOk(Stream->Seek(0, 0, nullptr));
  Begin = End = 0;
  WindowOffset = 0;
  StreamEnded = false;
  Refill();
}

void TPharInput::Refill() {
  if (Begin > 0) {
    std::memmove(Buffer, Buffer + Begin, End - Begin);
    WindowOffset += Begin;
    End -= Begin;
    Begin = 0;
  }
  if (StreamEnded || End == Capacity) return;
  UInt32 read = 0;
  // A short read is the end of the stream; a failing one ends the open with its code.
  if (CheckHResult(ReadFull(Stream, Buffer + End, Capacity - End, &read)) != kS_OK)
    StreamEnded = true;
  End += read;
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
  UInt32 left = count - fromBuffer;
  if (left == 0) return true;
  if (StreamEnded) return false;
  // The buffer is empty here, and the rest goes past it into the string.
  const size_t have = out.size();
  out.resize(have + left);
  UInt32 read = 0;
  const HRESULT hr = CheckHResult(ReadFull(Stream, out.data() + have, left, &read));
  WindowOffset += End + read;
  Begin = End = 0;
  if (hr != kS_OK) {
    StreamEnded = true;
    out.resize(have + read);
    return false;
  }
  return true;
}
