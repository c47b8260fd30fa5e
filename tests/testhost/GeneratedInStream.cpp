/*
 * Serves reads from a stream that stores only its placed pieces. Read zero-fills the caller's
 * buffer, then copies over it the parts of the pieces that fall inside the window.
 */
#include "testhost/GeneratedInStream.h"

#include <algorithm>
#include <cstring>

#include "testhost/MemoryStreams.h"

namespace testhost {

void TGeneratedInStream::Place(UInt64 offset, std::string bytes) {
  // Subtracts instead of adding, so a huge offset cannot wrap; with Size 10, five bytes placed at
  // 8 are cut to two.
  if (offset > Size || bytes.size() > Size - offset) bytes.resize(offset > Size ? 0 : Size - offset);
  Pieces.push_back({offset, std::move(bytes)});
}

HRESULT TGeneratedInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  const UInt64 left = Position < Size ? Size - Position : 0;
  const UInt32 n = static_cast<UInt32>(std::min<UInt64>(size, left));
  Byte *out = static_cast<Byte *>(data);
  std::memset(out, 0, n);
  const UInt64 end = Position + n;
  for (const TPiece &p : Pieces) {
    const UInt64 pieceEnd = p.Offset + p.Bytes.size();
    const UInt64 from = std::max(Position, p.Offset);
    const UInt64 to = std::min(end, pieceEnd);
    // For a read of 50 bytes at 100 and a 20-byte piece at 140, from is 140 and to is 150, so 10
    // bytes land at out + 40.
    if (from < to) std::memcpy(out + (from - Position), p.Bytes.data() + (from - p.Offset), to - from);
  }
  Position = end;
  BytesRead += n;
  if (processed != nullptr) *processed = n;
  return kS_OK;
}

HRESULT TGeneratedInStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  return HostSeek(Position, Size, offset, origin, newPosition);
}

HRESULT TGeneratedInStream::GetSize(UInt64 *size) {
  if (size == nullptr) return kE_POINTER;
  *size = Size;
  return kS_OK;
}

}  // namespace testhost
