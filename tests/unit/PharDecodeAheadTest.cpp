// Decoding ahead, driven as the extraction drives it: entries small and large come back in
// order with their bytes on any number of threads (one, none that start, some that start),
// what the queue holds stays within its budget, large entries staged on disk or checked
// without their bytes come back in order too, a large entry's read failure comes back in its
// turn, and a queue dropped while its workers wait on their pieces, stage or check ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hashing/CodecsInfo.h"
#include "testhost/CodecCatalogue.h"
#include "testhost/HostCoders.h"
#include "testhost/MemoryStreams.h"
#include "testhost/Noise.h"
#include "TempDirectory.h"
#include "phar/format/CompressionKind.h"
#include "phar/read/PharDecodeAhead.h"

using namespace testhost;

namespace {

constexpr UInt32 kGzFlags = 0x1000;
constexpr UInt32 kBzFlags = 0x2000;
using TAhead = TPharDecodeAhead;


TAhead::TWorkers::TStarter FailingAfter(int started) {
  auto count = std::make_shared<int>(0);
  return [count, started](std::function<void()> body) {
    if ((*count)++ >= started)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

struct TEntry {
  std::vector<Byte> Plain;
  UInt64 Offset = 0;
  UInt32 PackSize = 0;
};

// Raw Deflate (or BZip2) entries one after another, as in an archive's data region.
class TArchive {
 public:
  explicit TArchive(const std::vector<size_t> &sizes, UInt32 flags = kGzFlags) : Flags(flags) {
    std::vector<Byte> bytes;
    for (size_t i = 0; i < sizes.size(); ++i) {
      TEntry e;
      e.Plain = Noise(sizes[i], static_cast<unsigned>(i + 1));
      const std::vector<Byte> packed =
          flags == kBzFlags ? BZip2Compress(e.Plain, 1) : RawDeflate(e.Plain, 1);
      e.Offset = bytes.size();
      e.PackSize = static_cast<UInt32>(packed.size());
      bytes.insert(bytes.end(), packed.begin(), packed.end());
      Entries.push_back(std::move(e));
    }
    Stream = MakeHost<TMemoryInStream>(std::move(bytes));
    Source = std::make_shared<Tkav7zArchiveSource>(Stream.Get());
    Codecs.SetCodecsInfo(Catalogue.Get());
  }

  UInt32 Flags;
  THostRef<TCodecCatalogue> Catalogue = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{});
  Tkav7zCompressCodecsInfo Codecs;
  std::vector<TEntry> Entries;
  THostRef<TMemoryInStream> Stream;
  TArchiveSourceRef Source;
};

// What the extraction does: queues what fits, then takes the current entry; an entry not
// queued is decoded "in its turn" (here only noted).
struct TDriven {
  std::vector<std::vector<Byte>> Decoded;
  std::vector<bool> Queued;
  std::vector<bool> Checked;   // came back with its CRC alone
  std::vector<UInt32> Crcs;    // of those
};

TDriven Drive(TArchive &archive, TAhead &ahead) {
  TDriven out;
  const size_t count = archive.Entries.size();
  out.Decoded.resize(count);
  out.Queued.resize(count);
  out.Checked.resize(count);
  out.Crcs.resize(count);
  size_t next = 0;
  for (size_t position = 0; position < count; ++position) {
    while (next < count) {
      const TEntry &e = archive.Entries[next];
      const UInt32 size = static_cast<UInt32>(e.Plain.size());
      if (!ahead.Fits(e.PackSize, size, PharDecoderSlot(archive.Flags))) break;
      ahead.Submit(next, PharDecoderSlot(archive.Flags), PharDecoderMethod(archive.Flags),
                   e.Offset, e.PackSize, size);
      ++next;
    }
    if (!ahead.Has(position)) continue;
    out.Queued[position] = true;
    TAhead::TResult result = ahead.Take();
    std::vector<Byte> &decoded = out.Decoded[position];
    if (result.Checking != nullptr) {
      // As the extraction does: the progress is looked at while the worker goes on.
      UInt64 seen = 0;
      while (!ahead.Checked(std::chrono::milliseconds(1))) {
        const UInt64 read = result.Checking->load();
        EXPECT_GE(read, seen);
        seen = read;
      }
      const TAhead::TResult checked = ahead.Finish();
      EXPECT_EQ(PharDecodeResult(checked.Run, archive.Entries[position].PackSize,
                                 archive.Entries[position].Plain.size()),
                OperationResult::kOK);
      EXPECT_EQ(checked.Run.Delivered, archive.Entries[position].PackSize);
      out.Checked[position] = true;
      out.Crcs[position] = checked.Crc;
    } else if (result.Pieces != nullptr) {
      Tkav7zPiecePipe::TPiece piece;
      while (result.Pieces->Take(piece)) decoded.insert(decoded.end(), piece.Data, piece.Data + piece.Length);
      const TPharDecodeRun run = ahead.Finish().Run;
      EXPECT_EQ(PharDecodeResult(run, archive.Entries[position].PackSize, decoded.size()),
                OperationResult::kOK);
      EXPECT_EQ(run.Delivered, archive.Entries[position].PackSize);
    } else {
      EXPECT_EQ(PharDecodeResult(result.Run, archive.Entries[position].PackSize, result.Length),
                OperationResult::kOK);
      decoded.assign(result.Data, result.Data + result.Length);
      ahead.Release();
    }
  }
  return out;
}

constexpr size_t kLarge = 5 * 1024 * 1024 + 300000;  // does not compress: over 10 MiB in all

TEST(PharDecodeAhead, EntriesComeBackInOrderWithinTheBudgetOnAnyThreads) {
  // More large entries than may be in flight at once, small ones between them.
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 9; ++i) sizes.push_back(kLarge + i);
  sizes.insert(sizes.begin() + 3, {1000, 3 * 1024 * 1024, 5});
  sizes.push_back(4 * 1024 * 1024);
  TArchive archive(sizes);
  struct Case {
    const char *Name;
    unsigned Threads;
    TAhead::TWorkers::TStarter Starter;
    bool Parallel;  // large entries are decoded ahead
  } cases[] = {
      {"many threads", 16, nullptr, true},
      {"two threads", 2, nullptr, true},
      {"one thread: everything on the calling thread", 1, nullptr, false},
      {"no thread starts", 4, FailingAfter(0), false},
      {"one of four starts", 4, FailingAfter(1), true},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TAhead ahead(&archive.Codecs, c.Threads, archive.Source, c.Starter);
    const TDriven driven = Drive(archive, ahead);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const bool large = !TAhead::Small(archive.Entries[i].PackSize, static_cast<UInt32>(sizes[i]));
      EXPECT_EQ(driven.Queued[i], !large || c.Parallel) << i;
      if (driven.Queued[i]) EXPECT_TRUE(driven.Decoded[i] == archive.Entries[i].Plain) << i;
    }
    EXPECT_LE(ahead.PeakRing(), TAhead::kRingBudget);
    EXPECT_LE(ahead.PeakPieces(), TAhead::kBudget);
    EXPECT_LE(ahead.PeakTogether(), TAhead::kBudget);
    // As many large ones in flight as allowed: the run above needed more.
    EXPECT_EQ(ahead.PeakLarge(), c.Parallel ? TAhead::kMaxLarge : 0u);
    EXPECT_GT(ahead.PeakRing(), 0u);
  }
}

// A run of large entries decodes side by side with the ring's memory lent to the pieces:
// here four entries of 11 pieces each, more than the pieces have once a small entry is in
// the ring, are all decoded whole before the first is taken. The small entry after them is
// queued once the pieces gave the memory back, and everything still comes back in order.
TEST(PharDecodeAhead, LargeEntriesDecodeSideBySideOnTheRingsMemoryUntilASmallOneComes) {
  constexpr size_t kLarger = 2 * kLarge;  // 11 pieces
  TArchive archive({kLarger, kLarger + 1, kLarger + 2, kLarger + 3, 3000});
  TAhead ahead(&archive.Codecs, 8, archive.Source);
  for (size_t i = 0; i < 4; ++i) {
    const TEntry &e = archive.Entries[i];
    ASSERT_TRUE(ahead.Fits(e.PackSize, static_cast<UInt32>(e.Plain.size()), PharDecoderSlot(kGzFlags)));
    ASSERT_TRUE(ahead.Submit(i, PharDecoderSlot(kGzFlags), PharDecoderMethod(kGzFlags),
                             e.Offset, e.PackSize, static_cast<UInt32>(e.Plain.size())));
  }
  constexpr UInt64 kWhole = 4 * 11 * UInt64{TAhead::kPieceSize};
  static_assert(kWhole > TAhead::kPieceBudget && kWhole <= TAhead::kBudget);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ahead.PeakPieces() < kWhole && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ahead.PeakPieces(), kWhole);
  for (size_t i = 0; i < 4; ++i) {
    TAhead::TResult result = ahead.Take();
    ASSERT_NE(result.Pieces, nullptr);
    std::vector<Byte> decoded;
    Tkav7zPiecePipe::TPiece piece;
    while (result.Pieces->Take(piece)) decoded.insert(decoded.end(), piece.Data, piece.Data + piece.Length);
    ahead.Finish();
    EXPECT_TRUE(decoded == archive.Entries[i].Plain) << i;
  }
  const TEntry &small = archive.Entries[4];
  ASSERT_TRUE(ahead.Fits(small.PackSize, 3000, PharDecoderSlot(kGzFlags)));
  ASSERT_TRUE(ahead.Submit(4, PharDecoderSlot(kGzFlags), PharDecoderMethod(kGzFlags),
                           small.Offset, small.PackSize, 3000));
  TAhead::TResult last = ahead.Take();
  ASSERT_EQ(last.Pieces, nullptr);
  EXPECT_TRUE(std::vector<Byte>(last.Data, last.Data + last.Length) == small.Plain);
  ahead.Release();
  EXPECT_LE(ahead.PeakTogether(), TAhead::kBudget);
}

// How large entries go is the queue's choice. Staged (an extraction), the entries behind the
// one being taken stage what their pieces cannot hold, so that more of them are in flight in
// the same memory; with the temporary folder gone when the queue is made they go in pieces
// alone, and gone later (no file can be made) they wait within their pieces. Checked (a test
// that keeps no byte), every large entry decodes at once, none holding a piece, and comes
// back with its CRC. Either way the entries come back in order, small ones among them, and
// no file stays behind.
TEST(PharDecodeAhead, StagedAndCheckedLargeEntriesComeBackInOrder) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 10; ++i) sizes.push_back(kLarge + i);
  sizes.insert(sizes.begin() + 4, {2000, 2 * 1024 * 1024});
  sizes.push_back(700);
  TArchive archive(sizes);
  kav_test::TScopedTempDirectory temp("kav7z-staging-");
  enum TFolder { kThere, kGoneBefore, kGoneAfter };
  struct Case {
    const char *Name;
    TAhead::TLarge Large;
    TFolder Folder;
    size_t InFlight;  // large entries in flight at the most
  } cases[] = {
      {"staged", TAhead::TLarge::kStaged, kThere, TAhead::kMaxStagedLarge},
      {"staged, the temporary folder gone", TAhead::TLarge::kStaged, kGoneBefore, TAhead::kMaxLarge},
      {"staged, the temporary folder gone once the queue is made", TAhead::TLarge::kStaged, kGoneAfter,
       TAhead::kMaxStagedLarge},
      {"checked", TAhead::TLarge::kChecked, kThere, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Folder == kGoneBefore) kav_test::SetTempDirectory(temp.Path() / "missing");
    {
      TAhead ahead(&archive.Codecs, 16, archive.Source, nullptr, c.Large);
      if (c.Folder == kGoneAfter) kav_test::SetTempDirectory(temp.Path() / "missing");
      const TDriven driven = Drive(archive, ahead);
      for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<Byte> &plain = archive.Entries[i].Plain;
        const bool large = !TAhead::Small(archive.Entries[i].PackSize, static_cast<UInt32>(sizes[i]));
        EXPECT_TRUE(driven.Queued[i]);
        EXPECT_EQ(driven.Checked[i], large && c.Large == TAhead::TLarge::kChecked);
        if (driven.Checked[i])
          EXPECT_EQ(driven.Crcs[i], Crc32(plain.data(), plain.size()));
        else
          EXPECT_TRUE(driven.Decoded[i] == plain);
      }
      EXPECT_EQ(ahead.PeakLarge(), c.InFlight);
      EXPECT_LE(ahead.PeakTogether(), TAhead::kBudget);
      EXPECT_LE(ahead.PeakPieces(), TAhead::kPieceBudget);
      if (c.Large == TAhead::TLarge::kChecked) EXPECT_EQ(ahead.PeakPieces(), 0u);
      EXPECT_EQ(ahead.StagingFailed(), c.Folder == kGoneAfter);
      const bool staged = c.Large == TAhead::TLarge::kStaged && c.Folder == kThere;
      EXPECT_EQ(ahead.PeakStaged() > 0, staged);
    }
    kav_test::SetTempDirectory(temp.Path());
    EXPECT_EQ(kav_test::TempFileTraces(temp.Path()), 0u);
  }
}

// A read of the archive that fails on a worker comes back in the large entry's turn, after
// the bytes before it; the other entries still decode. The small entry goes first: its
// compressed bytes are read on the calling thread as it is queued, so that it takes the
// first read of the stream whatever the workers do, and the failing one falls to a worker.
TEST(PharDecodeAhead, ReadFailureOfALargeEntryComesBackInItsTurn) {
  TArchive archive({2000, kLarge, kLarge + 1});
  archive.Stream->Faults.Transfer = TCallFault::At(3, kE_FAIL);
  TAhead ahead(&archive.Codecs, 4, archive.Source);
  for (size_t i = 0; i < 3; ++i) {
    const TEntry &e = archive.Entries[i];
    ASSERT_TRUE(ahead.Fits(e.PackSize, static_cast<UInt32>(e.Plain.size()), PharDecoderSlot(kGzFlags)));
    ASSERT_TRUE(ahead.Submit(i, PharDecoderSlot(kGzFlags), PharDecoderMethod(kGzFlags),
                             e.Offset, e.PackSize,
                             static_cast<UInt32>(e.Plain.size())));
  }
  TAhead::TResult first = ahead.Take();
  ASSERT_EQ(first.Pieces, nullptr);
  EXPECT_TRUE(std::vector<Byte>(first.Data, first.Data + first.Length) == archive.Entries[0].Plain);
  ahead.Release();
  // The third read of the stream falls in one of the two large entries, whichever read it.
  int failures = 0;
  for (size_t i = 1; i < 3; ++i) {
    TAhead::TResult result = ahead.Take();
    ASSERT_NE(result.Pieces, nullptr);
    std::vector<Byte> decoded;
    Tkav7zPiecePipe::TPiece piece;
    while (result.Pieces->Take(piece)) decoded.insert(decoded.end(), piece.Data, piece.Data + piece.Length);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), archive.Entries[i].Plain.begin()));
    try {
      ahead.Finish();
      EXPECT_TRUE(decoded == archive.Entries[i].Plain);
    } catch (...) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 1);
}

// Dropping the queue (an abort unwinding the extraction) while large entries' workers wait
// on full pieces, stage or check, one of them taken in part, one skipped: it wakes and ends
// them all, and leaves no file behind.
TEST(PharDecodeAhead, DroppedQueueStopsWorkersWaitingOnTheirPieces) {
  TArchive archive({kLarge, kLarge + 1, kLarge + 2, kLarge + 3, 3000});
  kav_test::TScopedTempDirectory temp("kav7z-staging-");
  for (TAhead::TLarge large :
       {TAhead::TLarge::kInPieces, TAhead::TLarge::kStaged, TAhead::TLarge::kChecked})
  for (bool takeOne : {false, true}) {
    SCOPED_TRACE(static_cast<int>(large));
    SCOPED_TRACE(takeOne);
    auto ahead = std::make_unique<TAhead>(&archive.Codecs, 8, archive.Source, nullptr, large);
    for (size_t i = 0; i < archive.Entries.size(); ++i) {
      const TEntry &e = archive.Entries[i];
      const UInt32 size = static_cast<UInt32>(e.Plain.size());
      // The small one last fits only once the pieces gave the ring's memory back.
      if (TAhead::Small(e.PackSize, size) && !ahead->Fits(e.PackSize, size, PharDecoderSlot(kGzFlags))) break;
      ASSERT_TRUE(ahead->Fits(e.PackSize, size, PharDecoderSlot(kGzFlags)));
      ahead->Submit(i, PharDecoderSlot(kGzFlags), PharDecoderMethod(kGzFlags),
                    e.Offset, e.PackSize, static_cast<UInt32>(e.Plain.size()));
    }
    if (takeOne) {
      // The first is skipped, the second taken in part.
      ahead->Take();
      ahead->Finish(true);
      TAhead::TResult second = ahead->Take();
      if (large == TAhead::TLarge::kChecked) {
        ASSERT_NE(second.Checking, nullptr);
      } else {
        Tkav7zPiecePipe::TPiece piece;
        ASSERT_TRUE(second.Pieces->Take(piece));
        EXPECT_EQ(piece.Length, TAhead::kPieceSize);
      }
    }
    ahead.reset();
    EXPECT_EQ(kav_test::TempFileTraces(temp.Path()), 0u);
  }
}

// A BZip2 decoder holds some 6 MiB while it runs: checked or staged, large BZip2 entries
// decode as many at a time as the decoders' budget holds, and come back in order.
TEST(PharDecodeAhead, LargeBZip2EntriesDecodeWithinTheDecodersBudget) {
  if (!HostHasBZip2()) GTEST_SKIP() << "the test host has no BZip2 coder in this build";
  TArchive archive(std::vector<size_t>(6, kLarge), kBzFlags);
  kav_test::TScopedTempDirectory temp("kav7z-bzip2-staging-");
  const size_t inFlight = static_cast<size_t>(
      TAhead::kLargeDecodeBudget / CompressionKind(kPharBZip2).DecodeMemory);
  ASSERT_LT(inFlight, archive.Entries.size());
  for (const TAhead::TLarge large : {TAhead::TLarge::kChecked, TAhead::TLarge::kStaged}) {
    SCOPED_TRACE(large == TAhead::TLarge::kChecked ? "checked" : "staged");
    TAhead ahead(&archive.Codecs, 16, archive.Source, nullptr, large);
    const TDriven driven = Drive(archive, ahead);
    for (size_t i = 0; i < archive.Entries.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<Byte> &plain = archive.Entries[i].Plain;
      EXPECT_TRUE(driven.Queued[i]);
      if (driven.Checked[i])
        EXPECT_EQ(driven.Crcs[i], Crc32(plain.data(), plain.size()));
      else
        EXPECT_TRUE(driven.Decoded[i] == plain);
    }
    EXPECT_EQ(ahead.PeakLarge(), inFlight);
  }
}

}  // namespace
