/*
 * Runs the progress tracker and two output stream wrappers against hosts and sinks that record or
 * script what happens. The tracker tests set ManualTick::Now by hand, then add bytes; a sum goes
 * to the host once 100 ms have passed, or at once on Flush. The stream tests write through a
 * wrapper into ScriptedOutStream and compare the caller's result with what the sink took and what
 * was counted. The clock has to be set before a tracker is built, because its first interval
 * starts there.
 */
#include <gtest/gtest.h>

#include <optional>

#include "TestStreams.h"
#include "utils/Progress.h"
#include "utils/ProgressStreams.h"

using namespace kav_test;

namespace {

class ProgressTest : public ::testing::Test {
 protected:
  // The start value is arbitrary except that the tests' absolute ticks, such as 1099 and 1100, are
  // measured from it.
  void SetUp() override {
    ManualTick::Now = 1000;
    Tkav7zProgress::SetTickSource(&ManualTick::Read);
  }
  // The tick source is static, so without this the manual clock would carry over into tests
  // outside this fixture.
  void TearDown() override { Tkav7zProgress::SetTickSource(nullptr); }

  // GoogleTest builds a new fixture object for each test, so the recorded lists start empty.
  TkavRef<RecordingProgress> Host = MakeRef<RecordingProgress>();
};

// Reports carry the running sum, not the increment. The 10 bytes at tick 1099 are held back, and
// at 1100 the host gets 10 + 20 = 30. The next 5 wait for Flush, which sends 35.
TEST_F(ProgressTest, ReportsAtMostOncePerIntervalAndFlushReportsTheSum) {
  Tkav7zProgress progress(static_cast<IProgress *>(Host.Get()));
  ASSERT_EQ(progress.SetTotalBytes(1000), kS_OK);
  ManualTick::Now = 1099;  // within 100 ms of creation
  EXPECT_EQ(progress.AddCompleted(10), kS_OK);
  EXPECT_TRUE(Host->Completed.empty());
  ManualTick::Now = 1100;
  EXPECT_EQ(progress.AddCompleted(20), kS_OK);
  ASSERT_EQ(Host->Completed.size(), 1u);
  EXPECT_EQ(Host->Completed[0], 30u);
  ManualTick::Now = 1110;  // 10 ms after the last report
  EXPECT_EQ(progress.AddCompleted(5), kS_OK);
  EXPECT_EQ(Host->Completed.size(), 1u);
  EXPECT_EQ(progress.Flush(), kS_OK);
  ASSERT_EQ(Host->Completed.size(), 2u);
  EXPECT_EQ(Host->Completed[1], 35u);
}

// Elapsed time has to be an unsigned 32-bit difference: 0x60 - 0xFFFFFFF0 wraps to 0x70, which is
// 112. The last case crosses the signed limit instead, with 17 ms between its ticks, and must not
// be taken for a long gap.
TEST_F(ProgressTest, SpacingSurvivesTheTickWrap) {
  struct Case {
    UInt32 Start, Now;
    bool Reported;
  } cases[] = {
      {0xFFFFFFF0u, 0x00000060u, true},   // 112 ms across the wrap
      {0xFFFFFFF0u, 0x00000050u, false},  // 96 ms across the wrap
      {0xFFFFFFA0u, 0x00000004u, true},   // exactly 100 ms
      {0x7FFFFFFFu, 0x80000010u, false},
  };
  for (const Case &c : cases) {
    ManualTick::Now = c.Start;
    TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
    Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
    ASSERT_EQ(progress.SetTotalBytes(100), kS_OK);
    ManualTick::Now = c.Now;
    EXPECT_EQ(progress.AddCompleted(1), kS_OK);
    EXPECT_EQ(host->Completed.size(), c.Reported ? 1u : 0u) << std::hex << c.Start << " " << c.Now;
  }
}

// The clock stands still here, so the single report comes from Flush. With a total of 40 and 50
// bytes done the host sees 40. With a total of 0 the clamp gives 0, which is passed as a null
// pointer, like a count that is really 0.
TEST_F(ProgressTest, ReportedValueIsClampedToTheTotalAndNullWhenZero) {
  struct Case {
    UInt64 Total, Completed;
    std::optional<UInt64> Seen;
  } cases[] = {{0, 50, std::nullopt}, {40, 50, 40u}, {100, 50, 50u}, {100, 0, std::nullopt}};
  for (const Case &c : cases) {
    TkavRef<RecordingProgress> host = MakeRef<RecordingProgress>();
    Tkav7zProgress progress(static_cast<IProgress *>(host.Get()));
    ASSERT_EQ(progress.SetTotalBytes(c.Total), kS_OK);
    ASSERT_EQ(progress.AddCompleted(c.Completed), kS_OK);
    ASSERT_EQ(progress.Flush(), kS_OK);
    ASSERT_EQ(host->Completed.size(), 1u);
    EXPECT_EQ(host->Completed[0], c.Seen) << c.Total << " " << c.Completed;
  }
}

// Pairs hold files first, then bytes. Totals go out on every call, even with both values zero.
// Completed bytes arrive with a null file pointer, because the tracker has no finished file count
// to give.
TEST_F(ProgressTest, OpenCallbackGetsNullPointersForZeroAndNeverAFileCount) {
  TkavRef<RecordingOpenCallback> open = MakeRef<RecordingOpenCallback>();
  Tkav7zProgress progress(static_cast<IArchiveOpenCallback *>(open.Get()));
  ASSERT_EQ(progress.SetTotals(0, 0), kS_OK);
  ASSERT_EQ(progress.SetTotals(3, 0), kS_OK);
  ASSERT_EQ(progress.SetTotals(0, 70), kS_OK);
  using Pair = RecordingOpenCallback::Pair;
  ASSERT_EQ(open->Totals.size(), 3u);
  EXPECT_EQ(open->Totals[0], Pair(std::nullopt, std::nullopt));
  EXPECT_EQ(open->Totals[1], Pair(3u, std::nullopt));
  EXPECT_EQ(open->Totals[2], Pair(std::nullopt, 70u));
  ASSERT_EQ(progress.AddCompleted(20), kS_OK);
  ASSERT_EQ(progress.Flush(), kS_OK);
  ASSERT_EQ(open->Completed.size(), 1u);
  EXPECT_EQ(open->Completed[0], Pair(std::nullopt, 20u));
}

TEST_F(ProgressTest, TotalsArePassedOnAtOnceExceptTheUnknownTotal) {
  Tkav7zProgress progress(static_cast<IProgress *>(Host.Get()));
  // All bits set stands for an unknown total: it is stored and can be read back, but the host is
  // not told.
  ASSERT_EQ(progress.SetTotalBytes(~UInt64{0}), kS_OK);
  EXPECT_TRUE(Host->Totals.empty());
  EXPECT_EQ(progress.GetTotalBytes(), ~UInt64{0});

  ASSERT_EQ(progress.SetTotalBytes(10), kS_OK);
  // The false argument keeps the host from being told, so the sum 15 is missing from the record.
  // The next call adds 7 and reports 22.
  ASSERT_EQ(progress.AddTotalBytes(5, false), kS_OK);
  ASSERT_EQ(progress.AddTotal(2, 7, true), kS_OK);
  EXPECT_EQ(Host->Totals, (std::vector<UInt64>{10, 22}));
  EXPECT_EQ(progress.GetTotalFiles(), 2u);
}

// A cancel surfaces only when the host is really asked. SetTotalBytes asks at once, while
// completed bytes wait for the interval or a Flush.
TEST_F(ProgressTest, HostAnswersComeBackUnchanged) {
  Host->TotalAnswer = kE_ABORT;
  Host->CompletedAnswer = kE_ABORT;
  Tkav7zProgress progress(static_cast<IProgress *>(Host.Get()));
  EXPECT_EQ(progress.SetTotalBytes(10), kE_ABORT);
  EXPECT_EQ(progress.AddCompleted(1), kS_OK);  // throttled: the host is not asked yet
  EXPECT_EQ(progress.Flush(), kE_ABORT);
}

TEST_F(ProgressTest, TrackerWithoutHostNeverFails) {
  Tkav7zProgress progress(static_cast<IProgress *>(nullptr));
  EXPECT_EQ(progress.SetTotals(1, 2), kS_OK);
  // Moves past the interval, so that AddCompleted is due to report and has no host to report to.
  ManualTick::Now += 500;
  EXPECT_EQ(progress.AddCompleted(2), kS_OK);
  EXPECT_EQ(progress.Flush(), kS_OK);
  EXPECT_EQ(progress.GetCompletedBytes(), 2u);
}

TEST_F(ProgressTest, ProgressStreamReturnsTheCancelAfterTheDataWentDownstream) {
  Host->CompletedAnswer = kE_ABORT;
  Tkav7zProgress progress(static_cast<IProgress *>(Host.Get()));
  ASSERT_EQ(progress.SetTotalBytes(100), kS_OK);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  TkavRef<ISequentialOutStream> stream =
      MakeRef<Tkav7zProgressSequentialOutStream, ISequentialOutStream>(&progress, sink.Get());
  const Byte data[6] = {1, 2, 3, 4, 5, 6};
  UInt32 processed = 99;
  // Makes a report due during the Write, which is how the host's cancel reaches the stream's
  // caller.
  ManualTick::Now += 100;
  EXPECT_EQ(stream->Write(data, 6, &processed), kE_ABORT);
  // An abort does not mean that nothing was written: the sink already has the 6 bytes and they are
  // counted.
  EXPECT_EQ(processed, 6u);
  EXPECT_EQ(sink->Received, std::vector<Byte>(data, data + 6));
  EXPECT_EQ(progress.GetCompletedBytes(), 6u);
}

TEST_F(ProgressTest, ProgressStreamPassesOnePartialOrFailingWrite) {
  Tkav7zProgress progress(static_cast<IProgress *>(Host.Get()));
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(StreamScript{.MaxPerCall = 3});
  TkavRef<Tkav7zProgressSequentialOutStream> stream =
      MakeRef<Tkav7zProgressSequentialOutStream>(&progress, nullptr);
  stream->SetStream(sink.Get());
  const Byte data[10] = {};
  UInt32 processed = 0;
  // One Write makes one downstream call, so a caller with 10 bytes gets 3 accepted and has to send
  // the rest itself.
  EXPECT_EQ(stream->Write(data, 10, &processed), kS_OK);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(sink->Calls, 1u);
  EXPECT_EQ(progress.GetCompletedBytes(), 3u);

  // The sink's call count is already 1, so failing at call 2 hits the next Write. Its 2 bytes are
  // passed back in processed but not added to the progress, which stays at 3.
  sink->Script = StreamScript{.FailAtCall = 2, .FailCode = kE_FAIL, .FailCount = 2};
  EXPECT_EQ(stream->Write(data, 10, &processed), kE_FAIL);
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(progress.GetCompletedBytes(), 3u);
}

// With no stream behind it the wrapper accepts everything, and a null processed pointer is
// allowed: 7 + 5 gives 12. Setting a stream starts the count again from 0.
TEST(SizeStreamTest, CountingSinkAcceptsAndCountsEveryWrite) {
  TkavRef<Tkav7zSizeSequentialOutStream> stream = MakeRef<Tkav7zSizeSequentialOutStream>();
  const Byte data[7] = {};
  UInt32 processed = 0;
  EXPECT_EQ(stream->Write(data, 7, &processed), kS_OK);
  EXPECT_EQ(processed, 7u);
  EXPECT_EQ(stream->Write(data, 5, nullptr), kS_OK);
  UInt64 size = 0;
  EXPECT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 12u);

  // The same count answers through the counting interface and IStreamGetSize.
  TkavRef<IStreamGetSize> getSize;
  ASSERT_EQ(TkavRef<Tkav7zSizeSequentialOutStream>(stream).QueryTo(getSize), kS_OK);
  size = 0;
  EXPECT_EQ(getSize->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(getSize->GetSize(nullptr), kE_POINTER);

  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();
  stream->SetStream(sink.Get());
  EXPECT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 0u);
}

// In the failing case the caller learns of 4 bytes, yet the size stays 0. A short or zero write is
// not retried, which the single downstream call shows.
TEST(SizeStreamTest, CountsOnlyWhatTheDownstreamAcceptedWithSuccess) {
  struct Case {
    StreamScript Script;
    HRESULT Result;
    UInt32 Processed;
    UInt64 Size;
  } cases[] = {
      {{.MaxPerCall = 3}, kS_OK, 3, 3},
      {{.FailAtCall = 1, .FailCode = kE_ABORT, .FailCount = 4}, kE_ABORT, 4, 0},
      {{.ZeroAtCall = 1}, kS_OK, 0, 0},
  };
  for (const Case &c : cases) {
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(c.Script);
    TkavRef<Tkav7zSizeSequentialOutStream> stream =
        MakeRef<Tkav7zSizeSequentialOutStream>(sink.Get());
    const Byte data[10] = {};
    UInt32 processed = 99;
    EXPECT_EQ(stream->Write(data, 10, &processed), c.Result);
    EXPECT_EQ(processed, c.Processed);
    UInt64 size = 99;
    ASSERT_EQ(stream->GetSize(&size), kS_OK);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(sink->Calls, 1u);
  }
}

}  // namespace
