#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestStreams.h"
#include "utils/HashPass.h"
#include "utils/Progress.h"

using namespace kav_test;

namespace {

// Keeps every chunk an observer is shown.
class RecordingObserver final : public Tkav7zChunkObserver {
 public:
  void Chunk(const Byte *data, UInt32 size) noexcept override {
    Bytes.insert(Bytes.end(), data, data + size);
  }
  std::vector<Byte> Bytes;
};

constexpr UInt32 kBufferSize = 1u << 20;
constexpr size_t kMiB = 1u << 20;
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

// Every pass, short (read and hashed in turn) or long (hashed on a second thread), must feed
// the hasher exactly the bytes of the stream in order, read no byte past the count, and end
// with the stream's trouble as it came.
TEST(HashPassTest, FeedsTheBytesInOrderAndEndsWithTheStreamsTrouble) {
  struct Case {
    const char *Name;
    size_t Count;
    size_t Available;  // bytes in the stream
    StreamScript Script;
    HRESULT Result;
  } cases[] = {
      {"nothing", 0, 10, {}, kS_OK},
      {"short pass", 1000, 2000, {}, kS_OK},
      {"just below the overlap", 4 * kMiB - 1, 4 * kMiB, {}, kS_OK},
      {"overlapped", 4 * kMiB, 4 * kMiB, {}, kS_OK},
      {"overlapped, odd tail", 9 * kMiB + 5, 10 * kMiB, {}, kS_OK},
      {"overlapped, short reads", 5 * kMiB + 3, 6 * kMiB, {.MaxPerCall = 100000}, kS_OK},
      {"short, stream ends first", 1000, 999, {}, kS_FALSE},
      {"overlapped, stream ends first", 5 * kMiB, 5 * kMiB - 1, {}, kS_FALSE},
      {"short, read fails", 3 * kMiB, 3 * kMiB, {.FailAtCall = 2, .FailCode = kDiskFull}, kDiskFull},
      {"overlapped, read fails", 6 * kMiB, 6 * kMiB,
       {.FailAtCall = 4, .FailCode = kDiskFull, .FailCount = 10}, kDiskFull},
      {"overlapped, nothing read", 6 * kMiB, 6 * kMiB, {.ZeroAtCall = 3}, kS_FALSE},
      {"overlapped, claims too much", 6 * kMiB, 6 * kMiB, {.OverReportAtCall = 5}, kE_FAIL},
  };
  std::vector<Byte> buffer(kBufferSize);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Byte> data = Pattern(c.Available, 5);
    TkavRef<ScriptedInStream> stream = MakeRef<ScriptedInStream>(data, c.Script);
    TkavRef<RecordingHasher> hasher = MakeRef<RecordingHasher>();
    RecordingObserver observer;
    HRESULT answer = kE_FAIL;
    EXPECT_EQ(HashStreamCount(buffer.data(), kBufferSize, nullptr, stream.Get(), hasher.Get(),
                              c.Count, answer, &observer),
              c.Result);
    EXPECT_EQ(answer, kS_OK);
    // The observer sees what the hasher sees, and no more than was read.
    if (c.Result == kS_OK) EXPECT_EQ(observer.Bytes, hasher->Bytes);
    EXPECT_LE(observer.Bytes.size(), stream->Offset);
    EXPECT_TRUE(std::equal(observer.Bytes.begin(), observer.Bytes.end(), data.begin()));
    for (UInt32 asked : stream->Asked) EXPECT_LE(asked, kBufferSize);
    if (c.Result == kS_OK) {
      EXPECT_EQ(stream->Offset, c.Count) << "read past the count";
      ASSERT_EQ(hasher->Bytes.size(), c.Count);
      EXPECT_TRUE(std::equal(hasher->Bytes.begin(), hasher->Bytes.end(), data.begin()));
    } else {
      // What was hashed before the trouble is a prefix of the stream.
      EXPECT_LE(hasher->Bytes.size(), stream->Offset);
      EXPECT_TRUE(std::equal(hasher->Bytes.begin(), hasher->Bytes.end(), data.begin()));
    }
  }
}

UInt32 AdvancingTick() {
  static UInt32 now = 1000;
  return now += 200;
}

// A failing progress answer stops the pass at once, on both paths: nothing more is read, and
// the answer comes back apart from the stream's result.
TEST(HashPassTest, AFailingProgressAnswerStopsThePass) {
  Tkav7zProgress::SetTickSource(&AdvancingTick);
  std::vector<Byte> buffer(kBufferSize);
  for (size_t count : {2 * kMiB, 8 * kMiB}) {
    SCOPED_TRACE(count);
    const std::vector<Byte> data = Pattern(count, 9);
    TkavRef<ScriptedInStream> stream = MakeRef<ScriptedInStream>(data);
    TkavRef<RecordingHasher> hasher = MakeRef<RecordingHasher>();
    TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
    host->CompletedAnswer = kE_ABORT;
    Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
    HRESULT answer = kS_OK;
    EXPECT_EQ(HashStreamCount(buffer.data(), kBufferSize, &progress, stream.Get(), hasher.Get(),
                              count, answer),
              kS_OK);
    EXPECT_EQ(answer, kE_ABORT);
    EXPECT_EQ(stream->Calls, 1u);
    EXPECT_EQ(host->Completed.size(), 1u);
    EXPECT_LE(hasher->Bytes.size(), stream->Offset);
  }
  Tkav7zProgress::SetTickSource(nullptr);
}

}  // namespace
