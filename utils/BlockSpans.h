// Spans of one block of memory, made once at the first use and given out and back in any
// order: the first gap that holds a span serves it, and a span that comes back merges with
// the gaps beside it. Work whose pieces finish in any order frees each piece's memory as
// soon as it is done, where a ring would keep it until every older piece is done too; one
// block keeps what the process holds at the block's size, whatever the allocator would do
// with many blocks of every size.
#pragma once

#include <iterator>
#include <map>
#include <new>
#include <memory>

#include "interfaces/Host.h"

class Tkav7zBlockSpans {
 public:
  static constexpr UInt64 kNowhere = ~UInt64{0};

  explicit Tkav7zBlockSpans(UInt64 size) : Size(size) {
    if (size > 0) Gaps.emplace(0, size);
  }
  Tkav7zBlockSpans(const Tkav7zBlockSpans &) = delete;
  Tkav7zBlockSpans &operator=(const Tkav7zBlockSpans &) = delete;

  // Whether a span of `bytes` may be taken now.
  bool Fits(UInt64 bytes) const noexcept { return Find(bytes) != Gaps.end(); }
  // Bytes given out and not yet back.
  UInt64 Held() const noexcept { return HeldBytes; }

  // Takes a span of `bytes` (more than 0) and returns its offset; raises std::bad_alloc when
  // no gap holds it.
  UInt64 Take(UInt64 bytes) {
    auto gap = Find(bytes);
    if (bytes == 0 || gap == Gaps.end()) throw std::bad_alloc();
    if (!Block) Block.reset(new Byte[Size]);
    const UInt64 offset = gap->first;
    const UInt64 left = gap->second - bytes;
    Gaps.erase(gap);
    if (left > 0) Gaps.emplace(offset + bytes, left);
    HeldBytes += bytes;
    return offset;
  }

  // Gives back the span Take returned at `offset`, of the same `bytes`.
  void Give(UInt64 offset, UInt64 bytes) {
    HeldBytes -= bytes;
    UInt64 start = offset;
    UInt64 length = bytes;
    auto next = Gaps.lower_bound(offset);
    if (next != Gaps.end() && next->first == offset + bytes) {
      length += next->second;
      next = Gaps.erase(next);
    }
    if (next != Gaps.begin()) {
      auto before = std::prev(next);
      if (before->first + before->second == offset) {
        before->second += length;
        return;
      }
    }
    Gaps.emplace(start, length);
  }

  Byte *At(UInt64 offset) const noexcept { return Block.get() + offset; }

 private:
  std::map<UInt64, UInt64>::const_iterator Find(UInt64 bytes) const noexcept {
    for (auto gap = Gaps.begin(); gap != Gaps.end(); ++gap)
      if (gap->second >= bytes) return gap;
    return Gaps.end();
  }

  const UInt64 Size;
  std::unique_ptr<Byte[]> Block;
  std::map<UInt64, UInt64> Gaps;  // offset -> length of each free run, none touching another
  UInt64 HeldBytes = 0;
};
