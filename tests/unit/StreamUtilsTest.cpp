/*
 * Drives the memory input stream, the ReadFull and WriteFull helpers and the buffered stream
 * copies through good and bad stream behaviour. Scripted streams misbehave at a chosen call and
 * log what they were asked, so a test can compare the result code, the reported count, the number
 * of calls and the bytes that really moved. One table serves both ReadFull and WriteFull, because
 * the two must answer alike. The copy tests share a 16-byte buffer, on which their expected call
 * counts rest, and a hand-moved clock that is installed before each test and unset after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestStreams.h"
#include "utils/InStreams.h"
#include "utils/Progress.h"
#include "utils/StreamUtils.h"

using namespace kav_test;

namespace {

// A failure code other than kE_FAIL, so that a helper which replaced a stream's own code with a
// general one would be noticed.
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

// --- memory stream and seek rules -----------------------------------------------------------

TEST(MemoryInStreamTest, SeekRulesOverTenBytes) {
  static const Byte data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Each row starts at Start and seeks once. Origin 0 counts from the beginning, 1 from the
  // current position and 2 from the end, so {5, 3, 2} reaches 10 + 3 = 13, which is allowed though
  // it lies past the end. A target below zero, such as 5 - 6, fails and also moves the position to
  // 0, while an unknown origin fails and leaves it at 5. INT64_MIN is included because it has no
  // positive counterpart in Int64.
  struct Case {
    UInt64 Start;
    Int64 Offset;
    UInt32 Origin;
    HRESULT Result;
    UInt64 Position;
  } cases[] = {
      {5, 0, 0, kS_OK, 0},
      {5, 7, 0, kS_OK, 7},
      {5, -1, 0, kHResultNegativeSeek, 0},
      {0, -1, 0, kHResultNegativeSeek, 0},
      {5, 3, 1, kS_OK, 8},
      {5, -5, 1, kS_OK, 0},
      {5, -6, 1, kHResultNegativeSeek, 0},
      {5, 3, 2, kS_OK, 13},
      {5, -4, 2, kS_OK, 6},
      {5, -10, 2, kS_OK, 0},
      {5, -11, 2, kHResultNegativeSeek, 0},
      {5, 0, 3, kHResultInvalidFunction, 5},
      {5, INT64_MIN, 1, kHResultNegativeSeek, 0},
  };
  for (const Case &c : cases) {
    TkavRef<IInStream> stream =
        MakeRef<Tkav7zFixedMemoryInStream, IInStream>(data, UInt32{10}, false);
    ASSERT_EQ(stream->Seek(static_cast<Int64>(c.Start), 0, nullptr), kS_OK);
    // No row expects 12345, so this value would show that a failing seek had left its output
    // unwritten.
    UInt64 reached = 12345;
    EXPECT_EQ(stream->Seek(c.Offset, c.Origin, &reached), c.Result)
        << c.Start << " " << c.Offset << " " << c.Origin;
    EXPECT_EQ(reached, c.Position) << c.Start << " " << c.Offset << " " << c.Origin;
    // The position reached is where the next read starts.
    Byte b = 0xEE;
    UInt32 n = 7;
    EXPECT_EQ(stream->Read(&b, 1, &n), kS_OK);
    // A read that starts at or past the end, as at 10 or 13, succeeds with 0 bytes; it must
    // overwrite the 7 in n.
    EXPECT_EQ(n, c.Position < 10 ? 1u : 0u);
    if (n == 1) EXPECT_EQ(b, data[c.Position]);
  }
}

TEST(MemoryInStreamTest, SeekThatWouldPassTheLargestPositionIsRefused) {
  // Five below the largest UInt64: a step of 6 would wrap round to 0, a step of 5 lands exactly on
  // the maximum.
  UInt64 position = ~UInt64{0} - 5;
  UInt64 reached = 0;
  EXPECT_EQ(SeekStreamPosition(position, 10, 6, 1, &reached), kE_INVALIDARG);
  // A refused seek leaves the position alone and reports it as the one reached, unlike a negative
  // target, which goes to 0.
  EXPECT_EQ(position, ~UInt64{0} - 5);
  EXPECT_EQ(reached, position);
  EXPECT_EQ(SeekStreamPosition(position, 10, 5, 1, &reached), kS_OK);
  EXPECT_EQ(reached, ~UInt64{0});
}

TEST(MemoryInStreamTest, ReadsInPiecesAndSizeAndSetDataRewind) {
  std::vector<Byte> data = Pattern(10);
  TkavRef<Tkav7zFixedMemoryInStream> stream =
      MakeRef<Tkav7zFixedMemoryInStream>(data.data(), UInt32{10}, false);
  Byte out[16] = {};
  UInt32 n = 0;
  EXPECT_EQ(stream->Read(out, 4, &n), kS_OK);
  EXPECT_EQ(n, 4u);
  // Only 6 of the 10 bytes are left, so a request for 16 is cut short and still answers kS_OK.
  EXPECT_EQ(stream->Read(out + 4, 16, &n), kS_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::vector<Byte>(out, out + 10), data);
  // The count is optional, also for a read at the end.
  EXPECT_EQ(stream->Read(out, 16, nullptr), kS_OK);
  EXPECT_EQ(stream->Read(out, 16, &n), kS_OK);
  EXPECT_EQ(n, 0u);
  UInt64 size = 0;
  EXPECT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(stream->GetSize(nullptr), kS_OK);

  // An owned block replaces the borrowed one, which stays untouched, and reading starts over.
  Byte *owned = new Byte[3]{7, 8, 9};
  stream->SetData(owned, 3, true);
  EXPECT_EQ(stream->Read(out, 16, &n), kS_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(data, Pattern(10));
  // The same owned block handed over again stays readable.
  stream->SetData(owned, 3, true);
  // Releasing the old block before noticing that it is also the new one would leave the stream
  // reading freed memory. Getting 3 bytes again also shows that the position went back to 0.
  EXPECT_EQ(stream->Read(out, 16, &n), kS_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[2], 9);
}

TEST(MemoryInStreamTest, AnswersItsInterfaces) {
  static const Byte data[1] = {0};
  TkavRef<IInStream> stream = MakeRef<Tkav7zFixedMemoryInStream, IInStream>(data, UInt32{1}, false);
  TkavRef<Ikav7zFixedMemoryInStream> memory;
  TkavRef<ISequentialInStream> sequential;
  TkavRef<IStreamGetSize> getSize;
  EXPECT_EQ(stream.QueryTo(memory), kS_OK);
  EXPECT_EQ(stream.QueryTo(sequential), kS_OK);
  EXPECT_EQ(stream.QueryTo(getSize), kS_OK);
}

TEST(BaseInStreamTest, ReadsNothing) {
  TkavRef<IInStream> stream = MakeRef<Tkav7zBaseInStream, IInStream>();
  Byte b = 0;
  UInt32 n = 5;
  EXPECT_EQ(stream->Read(&b, 1, &n), kS_OK);
  EXPECT_EQ(n, 0u);
}

// --- ReadFull and WriteFull -------------------------------------------------------------------

struct FullCase {
  const char *Name;
  // For a read, the bytes the source holds; for a write, the bytes the destination takes before it
  // accepts nothing more.
  size_t Available;
  StreamScript Script;
  UInt32 Size;
  HRESULT Result;
  // Counts bytes from calls that returned kS_OK with a believable count; a call that fails or
  // claims too much adds nothing.
  UInt32 Processed;
  UInt32 Calls;
};

// The helpers repeat calls until Size is reached: 16 bytes at 3 per call take five full calls and
// one of a single byte, so 6. A call that moves nothing ends the transfer with kS_FALSE, hence 10
// bytes in 2 calls for "ends early". In "claims too much later" the first call moves 5 and the
// second claims more than it was asked for, giving kE_FAIL with 5 kept. A size of zero makes no
// call.
const FullCase kFullCases[] = {
    {"whole", 16, {}, 16, kS_OK, 16, 1},
    {"short pieces", 16, {.MaxPerCall = 3}, 16, kS_OK, 16, 6},
    {"ends early", 10, {}, 16, kS_FALSE, 10, 2},
    {"claims too much", 16, {.OverReportAtCall = 1}, 16, kE_FAIL, 0, 1},
    {"claims too much later", 16, {.MaxPerCall = 5, .OverReportAtCall = 2}, 16, kE_FAIL, 5, 2},
    {"size zero", 16, {}, 0, kS_OK, 0, 0},
    {"fails second", 16, {.MaxPerCall = 4, .FailAtCall = 2, .FailCode = kDiskFull}, 16,
     kDiskFull, 4, 2},
    {"success code", 16, {.MaxPerCall = 4, .FailAtCall = 3, .FailCode = kS_FALSE}, 16, kS_FALSE,
     8, 3},
};

TEST(ReadFullTest, Cases) {
  for (const FullCase &c : kFullCases) {
    TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(Pattern(c.Available), c.Script);
    std::vector<Byte> out(32, 0xEE);
    UInt32 processed = 999;
    EXPECT_EQ(ReadFull(source.Get(), out.data(), c.Size, &processed), c.Result) << c.Name;
    EXPECT_EQ(processed, c.Processed) << c.Name;
    EXPECT_EQ(source->Calls, c.Calls) << c.Name;
    // Compares just the confirmed bytes, since what lies beyond them in the buffer is not part of
    // the result.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.Processed, Pattern(c.Available).begin()))
        << c.Name;
  }
}

TEST(WriteFullTest, Cases) {
  for (const FullCase &c : kFullCases) {
    StreamScript script = c.Script;
    // A destination "ends" by accepting nothing.
    if (c.Available < c.Size) {
      // For the row with 10 available this gives one call that takes 10 and a second that takes 0,
      // the same 10 bytes in 2 calls as on the reading side.
      script.MaxPerCall = static_cast<UInt32>(c.Available);
      script.ZeroAtCall = 2;
    }
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(script);
    std::vector<Byte> data = Pattern(c.Size);
    UInt32 processed = 999;
    EXPECT_EQ(WriteFull(sink.Get(), data.data(), c.Size, &processed), c.Result) << c.Name;
    EXPECT_EQ(processed, c.Processed) << c.Name;
    EXPECT_EQ(sink->Calls, c.Calls) << c.Name;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.Processed, sink->Received.begin()))
        << c.Name;
  }
}

TEST(WriteFullTest, NullProcessedIsAllowed) {
  // Two bytes per call make three calls for five bytes, so WriteFull has to keep its own running
  // count when the caller passes none.
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(StreamScript{.MaxPerCall = 2});
  const Byte data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(WriteFull(sink.Get(), data, 5, nullptr), kS_OK);
  EXPECT_EQ(sink->Received.size(), 5u);
}

// --- copies -----------------------------------------------------------------------------------

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is a static shared by the tests, so a time set by an earlier one must not carry
    // over.
    ManualTick::Now = 0;
    Tkav7zProgress::SetTickSource(&ManualTick::Read);
  }
  // The tick source belongs to the class and not to one progress object, so it would otherwise
  // outlive the test.
  void TearDown() override { Tkav7zProgress::SetTickSource(nullptr); }

  std::vector<Byte> Buffer = std::vector<Byte>(16);
};

TEST_F(CopyTest, CopyToEndMovesEveryByteInBufferSizedChunks) {
  std::vector<Byte> data = Pattern(100);
  TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data);
  // Each 16-byte chunk needs four writes of 5, 5, 5 and 1, so the copy must finish a chunk before
  // it reads the next.
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(StreamScript{.MaxPerCall = 5});
  UInt64 copied = 0;
  EXPECT_EQ(CopyStreamToEnd(Buffer.data(), 16, nullptr, source.Get(), sink.Get(), &copied), kS_OK);
  EXPECT_EQ(copied, 100u);
  EXPECT_EQ(sink->Received, data);
  // The short read of 4 does not end the copy; it takes a read of 0 to do that.
  EXPECT_EQ(source->Asked, std::vector<UInt32>(8, 16));  // 6 full, 1 of 4 bytes, 1 at the end
}

TEST_F(CopyTest, CopyCountStopsAtTheCountOrWhenTheSourceRunsDry) {
  // Each read asks for the smaller of the buffer size and what is left of Count: 40 gives 16, 16
  // and 8. With 60 available and 100 wanted, the reads yield 16, 16, 16, 12 and 0, and running dry
  // still counts as success. An exact 32 stops after two reads without probing for an end.
  struct Case {
    size_t Available;
    UInt64 Count;
    UInt64 Copied;
    UInt32 Reads;
    UInt32 LastAsk;
  } cases[] = {{60, 100, 60, 5, 16}, {100, 40, 40, 3, 8}, {100, 0, 0, 0, 0}, {100, 32, 32, 2, 16}};
  for (const Case &c : cases) {
    std::vector<Byte> data = Pattern(c.Available);
    TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data);
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
    UInt64 copied = 999;
    EXPECT_EQ(CopyStreamCount(Buffer.data(), 16, nullptr, source.Get(), sink.Get(), c.Count,
                              &copied),
              kS_OK);
    EXPECT_EQ(copied, c.Copied);
    EXPECT_EQ(source->Calls, c.Reads) << c.Available << " " << c.Count;
    if (c.Reads > 0) EXPECT_EQ(source->Asked.back(), c.LastAsk);
    EXPECT_EQ(sink->Received, std::vector<Byte>(data.begin(), data.begin() + c.Copied));
  }
}

TEST_F(CopyTest, EmptySourceTouchesNeitherDestinationNorProgress) {
  TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
  Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
  TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(std::vector<Byte>{});
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  UInt64 copied = 999;
  // Time has moved since the progress object was made, so the missing report cannot be put down to
  // a standing clock.
  ManualTick::Now = 1000;
  EXPECT_EQ(CopyStreamToEnd(Buffer.data(), 16, &progress, source.Get(), sink.Get(), &copied),
            kS_OK);
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(sink->Calls, 0u);
  EXPECT_EQ(progress.GetCompletedBytes(), 0u);
  EXPECT_TRUE(host->Completed.empty());
}

TEST_F(CopyTest, HostCancelStopsTheCopyAfterTheFirstChunk) {
  TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
  // Just the completed calls are refused; TotalAnswer stays kS_OK, so setting the total below
  // still succeeds.
  host->CompletedAnswer = kE_ABORT;
  Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
  ASSERT_EQ(progress.SetTotalBytes(100), kS_OK);
  ManualTick::Now = 500;
  TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(Pattern(100));
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  UInt64 copied = 0;
  EXPECT_EQ(CopyStreamToEnd(Buffer.data(), 16, &progress, source.Get(), sink.Get(), &copied),
            kE_ABORT);
  // The chunk is written before progress is told, so the host's refusal comes when 16 bytes have
  // already arrived; it stops the second read.
  EXPECT_EQ(copied, 16u);
  EXPECT_EQ(sink->Received.size(), 16u);
  EXPECT_EQ(source->Calls, 1u);
  ASSERT_EQ(host->Completed.size(), 1u);
  EXPECT_EQ(host->Completed[0], 16u);
}

TEST_F(CopyTest, MisbehavingStreamsEndTheCopyWithEFail) {
  // Copied counts bytes read, not bytes written. When the destination takes nothing at its second
  // call, two chunks were read but one arrived, hence 32 and 16. A false claim at the first write
  // leaves 16 read and none received.
  struct Case {
    const char *Name;
    StreamScript Source, Destination;
    UInt64 Copied;
    size_t Received;
  } cases[] = {
      {"source claims too much", {.OverReportAtCall = 2}, {}, 16, 16},
      {"destination accepts nothing", {}, {.ZeroAtCall = 2}, 32, 16},
      {"destination claims too much", {}, {.OverReportAtCall = 1}, 16, 0},
  };
  for (const Case &c : cases) {
    TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(Pattern(100), c.Source);
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(c.Destination);
    UInt64 copied = 0;
    EXPECT_EQ(CopyStreamToEnd(Buffer.data(), 16, nullptr, source.Get(), sink.Get(), &copied),
              kE_FAIL)
        << c.Name;
    EXPECT_EQ(copied, c.Copied) << c.Name;
    EXPECT_EQ(sink->Received.size(), c.Received) << c.Name;
  }
}

TEST_F(CopyTest, NoRoomInTheBufferIsAnInvalidArgumentNotAnEmptyCopy) {
  TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(Pattern(10));
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  UInt64 copied = 9;
  EXPECT_EQ(CopyStreamToEnd(Buffer.data(), 0, nullptr, source.Get(), sink.Get(), &copied),
            kE_INVALIDARG);
  // The count is cleared even though the arguments are refused, so the 9 from before cannot pass
  // for a result.
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(CopyStreamCount(nullptr, 16, nullptr, source.Get(), sink.Get(), 5, &copied),
            kE_INVALIDARG);
  EXPECT_EQ(source->Calls, 0u);
}

// Every failure, at every point, comes back unchanged and nothing moves after it: the source is
// not read again and the destination gets exactly the bytes accepted before.
TEST_F(CopyTest, FirstFailureComesBackUnchangedAndNothingMoreIsCopied) {
  // kS_FALSE and 2 are success codes by sign, yet they must stop the copy too: the loop may go on
  // only after kS_OK, not after whatever passes as non-negative.
  const HRESULT codes[] = {kE_FAIL, kE_ABORT, kDiskFull, kS_FALSE, 2};
  for (HRESULT code : codes) {
    for (UInt32 k = 1; k <= 4; ++k) {
      for (bool failDestination : {false, true}) {
        for (bool counted : {false, true}) {
          // The failing call also reports 3 bytes done, which separates bytes that reached the
          // destination from bytes the copy counts.
          StreamScript failing{.FailAtCall = k, .FailCode = code, .FailCount = 3};
          std::vector<Byte> data = Pattern(100);
          TkavRef<ScriptedInStream> source =
              MakeRef<ScriptedInStream>(data, failDestination ? StreamScript{} : failing);
          TkavRef<ScriptedOutStream> sink =
              MakeRef<ScriptedOutStream>(failDestination ? failing : StreamScript{});
          UInt64 copied = 0;
          // Both 90 and the 100 bytes in the source exceed the four chunks of 16 that can pass
          // before the latest failure, so neither limit ends a copy early.
          HRESULT hr =
              counted ? CopyStreamCount(Buffer.data(), 16, nullptr, source.Get(), sink.Get(), 90,
                                        &copied)
                      : CopyStreamToEnd(Buffer.data(), 16, nullptr, source.Get(), sink.Get(),
                                        &copied);
          SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " call " << k
                                          << (failDestination ? " write" : " read")
                                          << (counted ? " count" : " end"));
          EXPECT_EQ(hr, code);
          EXPECT_EQ(source->Calls, k);
          EXPECT_EQ(sink->Calls, failDestination ? k : k - 1);
          // A failing read's bytes are not passed on; a failing write's chunk counts as read.
          EXPECT_EQ(copied, failDestination ? 16u * k : 16u * (k - 1));
          // With k = 3, a failing write leaves 32 + 3 = 35 bytes received and 48 counted; a
          // failing read leaves 32 for both.
          size_t expected = 16u * (k - 1) + (failDestination ? 3u : 0u);
          EXPECT_EQ(sink->Received, std::vector<Byte>(data.begin(), data.begin() + expected));
        }
      }
    }
  }
}

TEST(FullFaultTest, FirstFailureComesBackUnchangedAndNothingMoreIsMoved) {
  const HRESULT codes[] = {kE_FAIL, kE_ABORT, kDiskFull, kS_FALSE};
  for (HRESULT code : codes) {
    for (UInt32 k = 1; k <= 4; ++k) {
      // The single byte reported with the failure is left out of the total: for k = 3 two good
      // calls of 4 give 8, not 9. Moving 32 bytes would take eight calls, so each k is reached.
      StreamScript script{.MaxPerCall = 4, .FailAtCall = k, .FailCode = code, .FailCount = 1};
      TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(Pattern(32), script);
      TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(script);
      std::vector<Byte> out(32);
      UInt32 read = 0, written = 0;
      EXPECT_EQ(ReadFull(source.Get(), out.data(), 32, &read), code);
      // The temporary vector lives until the end of the full expression, so its data stays valid
      // throughout the call.
      EXPECT_EQ(WriteFull(sink.Get(), Pattern(32).data(), 32, &written), code);
      EXPECT_EQ(source->Calls, k);
      EXPECT_EQ(sink->Calls, k);
      EXPECT_EQ(read, 4 * (k - 1));
      EXPECT_EQ(written, 4 * (k - 1));
    }
  }
}

}  // namespace
