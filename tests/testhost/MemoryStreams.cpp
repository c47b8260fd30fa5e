/*
 * Reads, writes and seeks over byte vectors, with failures and short transfers on demand. Each
 * stream method bumps its call counter before it asks the matching fault, so failed calls count
 * too, and a failed transfer moves no data. HostSeek holds the position rules, which
 * TGeneratedInStream shares.
 */
#include "testhost/MemoryStreams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace testhost {

HRESULT TMemoryInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  ++ReadCalls;
  if (Faults.Transfer.Hits(ReadCalls)) return Faults.Transfer.Result;
  UInt64 left = Position < Data.size() ? Data.size() - Position : 0;
  UInt32 n = static_cast<UInt32>(std::min<UInt64>(size, left));
  if (Faults.MaxPerCall != 0) n = std::min(n, Faults.MaxPerCall);
  if (n != 0) std::memcpy(data, Data.data() + Position, n);
  Position += n;
  BytesRead += n;
  // Only the reported count is raised; the bytes copied and Position stay true to n.
  if (processed != nullptr) *processed = n + Faults.OverReport;
  return kS_OK;
}

HRESULT HostSeek(UInt64 &position, UInt64 size, Int64 offset, UInt32 origin, UInt64 *newPosition) {
  Int64 base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCurrent: base = static_cast<Int64>(position); break;
    case kSeekEnd: base = static_cast<Int64>(size); break;
    default: return kHostInvalidFunction;
  }
  // Both range checks come before the addition, so the sum cannot overflow and a refused seek
  // leaves position alone. From base 10, offset -10 gives 0 and -11 is refused. Going past the end
  // is allowed, and Read then delivers 0 bytes.
  if (offset < -base) return kHostNegativeSeek;
  if (offset > 0 && base > std::numeric_limits<Int64>::max() - offset) return kE_INVALIDARG;
  position = static_cast<UInt64>(base + offset);
  if (newPosition != nullptr) *newPosition = position;
  return kS_OK;
}

HRESULT TMemoryInStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  ++SeekCalls;
  if (Faults.Seek.Hits(SeekCalls)) return Faults.Seek.Result;
  // Swaps in the other content on a seek made once Position has reached the end, as after a full
  // first pass. It comes before HostSeek so that kSeekEnd uses the new size.
  if (ChangedData && Position >= Data.size()) {
    Data = *ChangedData;
    ChangedData.reset();
  }
  return HostSeek(Position, Data.size(), offset, origin, newPosition);
}

HRESULT TMemoryInStream::GetSize(UInt64 *size) {
  ++GetSizeCalls;
  if (Faults.GetSize.Hits(GetSizeCalls)) return Faults.GetSize.Result;
  if (size == nullptr) return kE_POINTER;
  *size = Data.size();
  return kS_OK;
}

HRESULT TMemoryOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  ++WriteCalls;
  if (Faults.Transfer.Hits(WriteCalls)) return Faults.Transfer.Result;
  UInt32 n = size;
  if (Faults.MaxPerCall != 0) n = std::min(n, Faults.MaxPerCall);
  const Byte *p = static_cast<const Byte *>(data);
  Data.insert(Data.end(), p, p + n);
  if (processed != nullptr) *processed = n + Faults.OverReport;
  return kS_OK;
}

}  // namespace testhost
