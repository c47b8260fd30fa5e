#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "hashing/DigestHashers.h"
#include "utils/HashStreams.h"
#include "utils/HashThread.h"
#include "utils/OverlappedHashOutStream.h"
#include "utils/Progress.h"
#include "utils/StreamUtils.h"

using namespace kav_test;

namespace {

constexpr size_t kMiB = 1u << 20;
constexpr UInt32 kChunk = 256 * 1024;
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

// The threads of this process, where the system tells; -1 elsewhere.
long ThreadCount() {
#if defined(__linux__)
  long n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
#else
  return -1;
#endif
}

// Whether the process is back to `count` threads. A joined thread leaves the system's list
// a moment after the join returns, so the count is given a while to come down.
bool ThreadsBackTo(long count) {
  for (int i = 0; i < 2000; ++i) {
    if (ThreadCount() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The same copy through the hashing stream that hashes on the calling thread, as the
// writer did before: what the destination gets, the digest, the result and the count.
struct TOutcome {
  HRESULT Result = kS_OK;
  UInt64 Copied = 0;
  UInt64 Size = 0;
  std::vector<Byte> Received;
  std::vector<Byte> Digest;
};

TOutcome CopyInTurn(const std::vector<Byte> &data, size_t count, const StreamScript &in,
                    const StreamScript &out) {
  TkavRef<IHasher> sha = MakeRef<Tkav7zSHA256Hasher, IHasher>();
  TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data, in);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(out);
  TkavRef<Tkav7zHashSequentialOutStream> stream =
      MakeRef<Tkav7zHashSequentialOutStream>(sha.Get(), sink.Get());
  std::vector<Byte> buffer(kChunk);
  TOutcome o;
  o.Result = CopyStreamCount(buffer.data(), kChunk, nullptr, source.Get(), stream.Get(), count,
                             &o.Copied);
  EXPECT_EQ(stream->GetSize(&o.Size), kS_OK);
  o.Received = sink->Received;
  o.Digest.resize(32);
  stream->GetHash(o.Digest.data());
  return o;
}

// Every copy, short (in turn) or long (hashed on a second thread), must give the destination
// and the hasher the same bytes in the same order, with the same result, count and digest as
// the copy in turn; the hasher must have seen exactly what the destination took, and no
// thread may outlive the stream.
TEST(OverlappedHashOutStreamTest, CopiesAsTheCopyInTurnDoes) {
  struct Case {
    const char *Name;
    size_t Count;
    size_t Available;  // bytes in the source
    StreamScript In, Out;
    HRESULT Result;
  } cases[] = {
      {"nothing", 0, 10, {}, {}, kS_OK},
      {"short copy", 1000, 2000, {}, {}, kS_OK},
      {"just below the overlap", 4 * kMiB - 1, 4 * kMiB, {}, {}, kS_OK},
      {"overlapped", 4 * kMiB, 4 * kMiB, {}, {}, kS_OK},
      {"overlapped, odd tail", 5 * kMiB + 7, 6 * kMiB, {}, {}, kS_OK},
      {"overlapped, source ends first", 6 * kMiB, 5 * kMiB + 3, {}, {}, kS_OK},
      {"overlapped, short reads", 4 * kMiB + 1, 5 * kMiB, {.MaxPerCall = 100000}, {}, kS_OK},
      {"overlapped, partial writes", 4 * kMiB + 9, 5 * kMiB, {}, {.MaxPerCall = 70000}, kS_OK},
      {"short, write fails", 1000, 1000, {}, {.FailAtCall = 1, .FailCode = kDiskFull}, kDiskFull},
      {"overlapped, first write fails", 4 * kMiB, 4 * kMiB, {},
       {.FailAtCall = 1, .FailCode = kDiskFull}, kDiskFull},
      {"overlapped, write fails midway", 5 * kMiB, 5 * kMiB, {},
       {.FailAtCall = 7, .FailCode = kDiskFull, .FailCount = 1000}, kDiskFull},
      {"overlapped, write fails after partial writes", 5 * kMiB, 5 * kMiB, {},
       {.MaxPerCall = 100000, .FailAtCall = 20, .FailCode = kDiskFull}, kDiskFull},
      {"overlapped, destination takes nothing", 5 * kMiB, 5 * kMiB, {}, {.ZeroAtCall = 4},
       kE_FAIL},
      {"overlapped, destination claims too much", 5 * kMiB, 5 * kMiB, {},
       {.OverReportAtCall = 3}, kE_FAIL},
      {"overlapped, read fails", 6 * kMiB, 6 * kMiB,
       {.FailAtCall = 9, .FailCode = kDiskFull, .FailCount = 10}, {}, kDiskFull},
      {"overlapped, source claims too much", 6 * kMiB, 6 * kMiB, {.OverReportAtCall = 5}, {},
       kE_FAIL},
  };
  std::vector<Byte> buffer(kChunk);
  const long threads = ThreadCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Byte> data = Pattern(c.Available, 3);
    const TOutcome expected = CopyInTurn(data, c.Count, c.In, c.Out);
    EXPECT_EQ(expected.Result, c.Result);

    TkavRef<RecordingHasher> recorder = MakeRef<RecordingHasher>();
    TkavRef<IHasher> sha = MakeRef<Tkav7zSHA256Hasher, IHasher>();
    for (IHasher *hasher : {static_cast<IHasher *>(recorder.Get()), sha.Get()}) {
      TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data, c.In);
      TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(c.Out);
      TkavRef<Tkav7zOverlappedHashOutStream> stream =
          MakeRef<Tkav7zOverlappedHashOutStream>(hasher, sink.Get());
      UInt64 copied = 99;
      EXPECT_EQ(stream->CopyFrom(buffer.data(), kChunk, nullptr, source.Get(), c.Count, &copied),
                c.Result);
      EXPECT_EQ(stream->Overlapped(),
                c.Count >= Tkav7zOverlappedHashOutStream::kOverlapMinimum);
      EXPECT_EQ(copied, expected.Copied);
      UInt64 size = 0;
      ASSERT_EQ(stream->GetSize(&size), kS_OK);
      EXPECT_EQ(size, expected.Size);
      EXPECT_TRUE(sink->Received == expected.Received);
      for (UInt32 asked : source->Asked) EXPECT_LE(asked, kChunk);
      if (hasher == recorder.Get()) {
        // A write that fails after taking some bytes has them counted by neither.
        ASSERT_LE(size, data.size());
        EXPECT_TRUE(recorder->Bytes == std::vector<Byte>(data.begin(), data.begin() + size))
            << "hashed other bytes than the destination took";
      } else {
        std::vector<Byte> digest(32);
        stream->GetHash(digest.data());
        EXPECT_EQ(digest, expected.Digest);
      }
      stream.Reset();
      EXPECT_TRUE(ThreadsBackTo(threads)) << "a thread outlived the stream";
    }
  }
}

UInt32 AdvancingTick() {
  static UInt32 now = 1000;
  return now += 200;
}

// A failing progress answer stops the copy after the chunk it heard of, whose bytes are
// hashed; later writes and copies go on from there with the same hasher (and thread), and
// the thread ends with the stream.
TEST(OverlappedHashOutStreamTest, AStoppedCopyLeavesTheStreamWhole) {
  Tkav7zProgress::SetTickSource(&AdvancingTick);
  const std::vector<Byte> data = Pattern(12 * kMiB, 7);
  TkavRef<RecordingHasher> hasher = MakeRef<RecordingHasher>();
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  TkavRef<Tkav7zOverlappedHashOutStream> stream =
      MakeRef<Tkav7zOverlappedHashOutStream>(hasher.Get(), sink.Get());
  std::vector<Byte> buffer(kChunk);
  const long threads = ThreadCount();
  {
    TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data);
    TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
    host->CompletedAnswer = kE_ABORT;
    Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
    UInt64 copied = 0;
    EXPECT_EQ(stream->CopyFrom(buffer.data(), kChunk, &progress, source.Get(), 6 * kMiB, &copied),
              kE_ABORT);
    EXPECT_EQ(copied, kChunk);
    EXPECT_EQ(source->Calls, 1u);
    EXPECT_EQ(host->Completed.size(), 1u);
    EXPECT_EQ(hasher->Bytes.size(), kChunk);
  }
  // A small write, then most of the rest in a second overlapped copy through the same
  // buffer and the end in a third through a larger one.
  ASSERT_EQ(WriteFull(stream.Get(), data.data() + kChunk, 100, nullptr), kS_OK);
  TkavRef<ScriptedInStream> rest = MakeRef<ScriptedInStream>(
      std::vector<Byte>(data.begin() + kChunk + 100, data.end()));
  UInt64 copied = 0;
  EXPECT_EQ(stream->CopyFrom(buffer.data(), kChunk, nullptr, rest.Get(), 6 * kMiB, &copied),
            kS_OK);
  EXPECT_EQ(copied, 6 * kMiB);
  std::vector<Byte> larger(2 * kChunk);
  EXPECT_EQ(stream->CopyFrom(larger.data(), 2 * kChunk, nullptr, rest.Get(), ~UInt64{0}, &copied),
            kS_OK);
  EXPECT_EQ(copied, data.size() - kChunk - 100 - 6 * kMiB);
  for (UInt32 asked : rest->Asked) EXPECT_LE(asked, 2 * kChunk);
  EXPECT_TRUE(sink->Received == data);
  EXPECT_TRUE(hasher->Bytes == data);
  stream.Reset();
  EXPECT_TRUE(ThreadsBackTo(threads));
  Tkav7zProgress::SetTickSource(nullptr);
}

// Destroyed before Finish, the thread stops after the slot in hand: the hasher has seen a
// prefix of the chunks handed over, in order, and no thread is left.
TEST(HashThreadTest, AbandonedMidwayItStopsAndHashedAPrefix) {
  const long threads = ThreadCount();
  for (int filled = 0; filled <= 2; ++filled) {
    SCOPED_TRACE(filled);
    TkavRef<RecordingHasher> hasher = MakeRef<RecordingHasher>();
    std::vector<Byte> a = Pattern(1000, 1), b = Pattern(500, 2);
    Byte *const slots[TkavHashThread::kSlots] = {a.data(), b.data()};
    std::vector<Byte> handed;
    {
      TkavHashThread thread(hasher.Get(), slots);
      for (int i = 0; i < filled; ++i) {
        Byte *slot = thread.FreeSlot();
        const UInt32 size = slot == a.data() ? 1000 : 500;
        handed.insert(handed.end(), slot, slot + size);
        thread.Fill(size);
      }
    }
    EXPECT_TRUE(ThreadsBackTo(threads));
    ASSERT_LE(hasher->Bytes.size(), handed.size());
    EXPECT_TRUE(std::equal(hasher->Bytes.begin(), hasher->Bytes.end(), handed.begin()));
  }
}

}  // namespace
