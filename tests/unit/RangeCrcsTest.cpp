#include <gtest/gtest.h>

#include <vector>

#include "TestStreams.h"
#include "hashing/CRC32Hasher.h"
#include "hashing/RangeCrcs.h"

using namespace kav_test;

namespace {

UInt32 CrcOf(const std::vector<Byte> &data, UInt64 offset, UInt64 size) {
  return ~Crc32UpdateBytewise(0xFFFFFFFFu, data.data() + offset, static_cast<size_t>(size));
}

// Whatever the chunks, each range gets the CRC-32 of its own bytes once the pass has gone
// over it, and not before; a range that overlaps the one before it is never taken.
TEST(RangeCrcsTest, EachRangeGetsTheCrcOfItsBytesWhateverTheChunks) {
  using TRange = Tkav7zRangeCrcs::TRange;
  const std::vector<Byte> data = Pattern(5000, 3);
  const std::vector<TRange> ranges = {
      {0, 10},      // at the start
      {10, 0},      // empty, between two
      {10, 1},      // one byte
      {100, 2500},  // over many chunks
      {2600, 7},    // right after a gap
      {2605, 3},    // overlaps the one before: never taken
      {2700, 0},    // empty after the overlap
      {4000, 999},  // ends one byte before the pass's end
      {4999, 1},    // the last byte
  };
  for (UInt32 chunk : {1u, 7u, 64u, 1000u, 5000u}) {
    for (UInt64 passed : {UInt64{5000}, UInt64{2603}}) {
      SCOPED_TRACE(testing::Message() << "chunks of " << chunk << ", passed " << passed);
      Tkav7zRangeCrcs crcs(ranges);
      for (UInt64 at = 0; at < passed; at += chunk)
        crcs.Chunk(data.data() + at, static_cast<UInt32>(std::min<UInt64>(chunk, passed - at)));
      ASSERT_EQ(crcs.Count(), ranges.size());
      for (size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i);
        const TRange &r = ranges[i];
        const bool whole = r.Offset + r.Size <= passed;
        EXPECT_EQ(crcs.Taken(i), whole && i != 5);
        if (crcs.Taken(i)) EXPECT_EQ(crcs.Crc(i), CrcOf(data, r.Offset, r.Size));
      }
      EXPECT_FALSE(crcs.Taken(ranges.size()));
    }
  }
}

}  // namespace
