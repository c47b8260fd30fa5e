// The read-ahead stream: the reader gets the stream's bytes in order whatever the sizes of
// the stream's answers, the reader's asks and the ring; a failure comes after the bytes
// before it and stays; stopping hands out what was read ahead, then reads the stream itself.
#include <gtest/gtest.h>

#include <vector>

#include "TestStreams.h"
#include "utils/ReadAheadStream.h"

using namespace kav_test;

namespace {

std::vector<Byte> Counting(size_t size) {
  std::vector<Byte> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<Byte>(i * 13 + i / 509);
  return v;
}

struct TReadAheadCase {
  const char *Name;
  UInt32 PerCall;    // the most the stream gives per read (0: as asked)
  UInt32 FailAt;     // the stream's read that fails (0: none)
  UInt32 FailCount;  // bytes that failing read still gives
  UInt32 OverAt;     // the read that claims a byte more than asked (0: none)
  UInt32 Ring;
  UInt32 Ask;        // the reader's read size
  size_t StopAfter;  // bytes the reader takes before Stop (0: never)
  size_t Good;       // bytes the reader gets before the failure, or all
  HRESULT End;       // what the read after them answers
};

TEST(ReadAheadStream, HandsOverTheStreamInOrder) {
  const std::vector<Byte> data = Counting(300000);
  const TReadAheadCase cases[] = {
      {"pipe-sized answers", 4096, 0, 0, 0, 16384, 777, 0, 300000, kS_OK},
      {"reads larger than the ring", 1000, 0, 0, 0, 4096, 100000, 0, 300000, kS_OK},
      {"one byte a time", 1, 0, 0, 0, 4096, 333, 0, 300000, kS_OK},
      {"whole answers", 0, 0, 0, 0, 65536, 65536, 0, 300000, kS_OK},
      {"a failure after bytes", 1000, 6, 300, 0, 16384, 512, 0, 5300, static_cast<HRESULT>(0x8007001Fu)},
      {"a claim past the ask", 1000, 0, 0, 3, 16384, 512, 0, 2000, kE_FAIL},
      {"stopped part way", 1000, 0, 0, 0, 8192, 1500, 30000, 300000, kS_OK},
      {"stopped at once", 1000, 0, 0, 0, 8192, 1500, 1, 300000, kS_OK},
  };
  for (const TReadAheadCase &c : cases) {
    SCOPED_TRACE(c.Name);
    StreamScript script;
    script.MaxPerCall = c.PerCall;
    script.FailAtCall = c.FailAt;
    script.FailCount = c.FailCount;
    script.FailCode = static_cast<HRESULT>(0x8007001Fu);
    script.OverReportAtCall = c.OverAt;
    TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data, script);
    TkavRef<Tkav7zReadAheadStream> ahead = MakeRef<Tkav7zReadAheadStream>(in.Get(), c.Ring);
    ASSERT_TRUE(ahead->Start());

    std::vector<Byte> got;
    std::vector<Byte> chunk(c.Ask);
    HRESULT last = kS_OK;
    bool stopped = false;
    for (;;) {
      if (c.StopAfter != 0 && !stopped && got.size() >= c.StopAfter) {
        ahead->Stop();
        stopped = true;
      }
      UInt32 n = 0;
      last = ahead->Read(chunk.data(), c.Ask, &n);
      ASSERT_LE(n, c.Ask);
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      if (last != kS_OK || n == 0) break;
    }
    EXPECT_EQ(last, c.End);
    ASSERT_EQ(got.size(), c.Good);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // The end and a failure stay what they were.
    UInt32 n = 5;
    EXPECT_EQ(ahead->Read(chunk.data(), c.Ask, &n), c.End);
    EXPECT_EQ(n, 0u);
  }
}

TEST(ReadAheadStream, ReadsTheStreamItselfWhenNotStarted) {
  const std::vector<Byte> data = Counting(10000);
  TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data);
  TkavRef<Tkav7zReadAheadStream> ahead = MakeRef<Tkav7zReadAheadStream>(in.Get(), 4096);
  std::vector<Byte> got(data.size());
  UInt32 n = 0;
  ASSERT_EQ(ahead->Read(got.data(), static_cast<UInt32>(got.size()), &n), kS_OK);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(got, data);
  // An empty read asks nothing of the stream, with or without a buffer.
  EXPECT_EQ(ahead->Read(nullptr, 0, &n), kS_OK);
  EXPECT_EQ(n, 0u);
}

// Released while its thread waits for room in a full ring: the thread ends, nothing hangs.
TEST(ReadAheadStream, EndsWithAFullRing) {
  const std::vector<Byte> data = Counting(100000);
  TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data);
  TkavRef<Tkav7zReadAheadStream> ahead = MakeRef<Tkav7zReadAheadStream>(in.Get(), 4096);
  ASSERT_TRUE(ahead->Start());
  Byte first[10];
  UInt32 n = 0;
  ASSERT_EQ(ahead->Read(first, 10, &n), kS_OK);
  EXPECT_TRUE(std::equal(first, first + n, data.begin()));
  ahead.Reset();
}

}  // namespace
