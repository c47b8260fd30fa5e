/*
 * Computes the CRCs of several ranges in one forward pass. The constructor marks the ranges it can
 * follow, Chunk advances their registers, and Taken tells which are complete. Chunks must come in
 * stream order without gaps, since Position only adds up their sizes.
 */
#include "hashing/RangeCrcs.h"

#include <algorithm>

#include "hashing/CRC32Hasher.h"

Tkav7zRangeCrcs::Tkav7zRangeCrcs(std::vector<TRange> ranges)
    : Ranges(std::move(ranges)), States(Ranges.size(), 0xFFFFFFFFu), Valid(Ranges.size(), true) {
  UInt64 end = 0;
  for (size_t i = 0; i < Ranges.size(); ++i) {
    const TRange &range = Ranges[i];
    // A rejected range leaves end alone: after bytes 0 to 9, a range from 5 is dropped and one
    // from 12 is kept.
    if (range.Offset < end || range.Size > ~UInt64{0} - range.Offset) {
      Valid[i] = false;
      continue;
    }
    end = range.Offset + range.Size;
  }
}

void Tkav7zRangeCrcs::Chunk(const Byte *data, UInt32 size) noexcept {
  const UInt64 start = Position;
  const UInt64 end = start + size;
  Position = end;
  while (Next < Ranges.size()) {
    const TRange &range = Ranges[Next];
    if (!Valid[Next]) {
      ++Next;
      continue;
    }
    if (range.Offset >= end) return;
    const UInt64 rangeEnd = range.Offset + range.Size;
    const UInt64 from = std::max(range.Offset, start);
    const UInt64 to = std::min(rangeEnd, end);
    if (to > from)
      States[Next] = Crc32Update(States[Next], data + (from - start), static_cast<size_t>(to - from));
    // Next stays put, so the following chunk carries on with this range's register.
    if (rangeEnd > end) return;
    ++Next;
  }
}

bool Tkav7zRangeCrcs::Taken(size_t i) const noexcept {
  return i < Ranges.size() && Valid[i] && Ranges[i].Offset + Ranges[i].Size <= Position;
}
