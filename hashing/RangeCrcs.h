// The CRC-32 of byte ranges of a stream, taken as a pass over the stream goes by: the open's
// digest pass reads every entry's bytes anyway, so a test of the stored entries can use what
// it saw instead of reading them again.
#pragma once

#include <vector>

#include "interfaces/Host.h"
#include "utils/HashPass.h"

class Tkav7zRangeCrcs final : public Tkav7zChunkObserver {
 public:
  struct TRange {
    UInt64 Offset = 0;
    UInt64 Size = 0;
  };

  // Ranges of the stream from the pass's first byte on, sorted by offset, none overlapping
  // the one before it (such a range is never taken: Taken answers false for it).
  explicit Tkav7zRangeCrcs(std::vector<TRange> ranges);

  void Chunk(const Byte *data, UInt32 size) noexcept override;

  size_t Count() const noexcept { return Ranges.size(); }
  // Whether the pass went over every byte of range i.
  bool Taken(size_t i) const noexcept;
  // The CRC-32 of range i; only when Taken(i).
  UInt32 Crc(size_t i) const noexcept { return ~States[i]; }

 private:
  std::vector<TRange> Ranges;
  std::vector<UInt32> States;
  std::vector<bool> Valid;
  UInt64 Position = 0;  // of the next byte the pass shows
  size_t Next = 0;      // the first range not yet passed over whole
};
