// The forward source: reads in the order of their offsets over a stream that only goes
// forward, with short reads; bytes handed back read again; the kept head and tail read behind
// the position; the observer sees every byte of the stream once, in order, but the tail's.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TestStreams.h"
#include "utils/ForwardSource.h"

using namespace kav_test;

namespace {

class RecordingObserver final : public Tkav7zChunkObserver {
 public:
  void Chunk(const Byte *data, UInt32 size) noexcept override {
    Bytes.insert(Bytes.end(), data, data + size);
  }
  std::vector<Byte> Bytes;
};

std::vector<Byte> Counting(size_t size) {
  std::vector<Byte> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<Byte>(i * 7 + i / 251);
  return v;
}

constexpr UInt32 kHead = 1000;
constexpr UInt32 kTail = 300;

TEST(ForwardSource, ReadsInOrderAndShowsEveryByteOnce) {
  const std::vector<Byte> data = Counting(200000);
  for (const UInt32 perCall : {0u, 1u, 977u}) {
    SCOPED_TRACE(perCall);
    StreamScript script;
    script.MaxPerCall = perCall;
    TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data, script);
    Tkav7zForwardSource source(in.Get(), kHead, kTail);
    RecordingObserver seen;
    source.SetObserver(&seen);

    // An open reads ahead and hands back what it did not use.
    std::vector<Byte> got(5000);
    ASSERT_EQ(source.ReadAt(0, got.data(), 5000, nullptr), kS_OK);
    source.PutBack(3000, got.data() + 3000, 2000);
    // Small reads, a skip, a large read.
    Byte small[10];
    ASSERT_EQ(source.ReadAt(3000, small, 10, nullptr), kS_OK);
    EXPECT_TRUE(std::equal(small, small + 10, data.begin() + 3000));
    // Empty reads, with no buffer, behind, at and ahead of the position: the last one skips.
    UInt32 none = 1;
    ASSERT_EQ(source.ReadAt(10, nullptr, 0, &none), kS_OK);
    EXPECT_EQ(none, 0u);
    ASSERT_EQ(source.ReadAt(3010, nullptr, 0, nullptr), kS_OK);
    ASSERT_EQ(source.ReadAt(4990, nullptr, 0, nullptr), kS_OK);
    ASSERT_EQ(source.ReadAt(4990, small, 10, nullptr), kS_OK);
    EXPECT_TRUE(std::equal(small, small + 10, data.begin() + 4990));
    std::vector<Byte> large(100000);
    UInt32 processed = 0;
    ASSERT_EQ(source.ReadAt(60000, large.data(), 100000, &processed), kS_OK);
    EXPECT_EQ(processed, 100000u);
    EXPECT_TRUE(std::equal(large.begin(), large.end(), data.begin() + 60000));
    // Behind the position: the head is there, the rest is not.
    ASSERT_EQ(source.ReadAt(10, small, 10, nullptr), kS_OK);
    EXPECT_TRUE(std::equal(small, small + 10, data.begin() + 10));
    EXPECT_EQ(source.ReadAt(2000, small, 10, nullptr), kE_NOTIMPL);
    EXPECT_TRUE(source.Kept(kHead));
    EXPECT_FALSE(source.Kept(kHead + 1));

    ASSERT_EQ(source.Drain(), kS_OK);
    EXPECT_TRUE(source.Ended());
    EXPECT_EQ(source.Fetched(), data.size());
    // The tail is the stream's last bytes, and the observer saw all before them once.
    ASSERT_EQ(source.Tail().size(), kTail);
    EXPECT_TRUE(std::equal(source.Tail().begin(), source.Tail().end(), data.end() - kTail));
    EXPECT_EQ(seen.Bytes, std::vector<Byte>(data.begin(), data.end() - kTail));
    ASSERT_EQ(source.ReadAt(data.size() - 8, small, 8, nullptr), kS_OK);
    EXPECT_TRUE(std::equal(small, small + 8, data.end() - 8));
  }
}

TEST(ForwardSource, AShortStreamAndAFailingRead) {
  const std::vector<Byte> data = Counting(5000);
  {
    TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data);
    Tkav7zForwardSource source(in.Get(), kHead, kTail);
    std::vector<Byte> got(6000);
    UInt32 processed = 0;
    EXPECT_EQ(source.ReadAt(100, got.data(), 6000, &processed), kS_FALSE);
    EXPECT_EQ(processed, 4900u);
    EXPECT_EQ(source.ReadAt(5000, got.data(), 1, &processed), kS_FALSE);
    EXPECT_EQ(processed, 0u);
  }
  const HRESULT kReadFault = static_cast<HRESULT>(0x8007001Eu);
  StreamScript script;
  script.MaxPerCall = 100;
  script.FailAtCall = 3;
  script.FailCode = kReadFault;
  TkavRef<ScriptedInStream> in = MakeRef<ScriptedInStream>(data, script);
  Tkav7zForwardSource source(in.Get(), kHead, kTail);
  std::vector<Byte> got(1000);
  EXPECT_EQ(source.ReadAt(0, got.data(), 1000, nullptr), kReadFault);
  // The failure stays: nothing after it is taken for the stream's next bytes.
  EXPECT_EQ(source.ReadAt(1000, got.data(), 10, nullptr), kReadFault);
  EXPECT_EQ(source.Drain(), kReadFault);
}

}  // namespace
