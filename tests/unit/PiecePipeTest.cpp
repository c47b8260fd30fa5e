// The pipe that carries a large entry's decoded bytes from its worker to the calling thread:
// the bytes arrive whole and in order with their marks, the pipe never has more pieces than
// it was given, a writer that waits on full pieces is woken by a cancel, a pool serves the
// earliest pipe not being read, gets its pieces back and keeps them for the next pipe, and a
// pool that stages lets writers nobody reads go on through temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDirectory.h"
#include "utils/PiecePipe.h"

namespace {

std::vector<Byte> Pattern(size_t size) {
  std::vector<Byte> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<Byte>(i * 7 + i / 251);
  return v;
}

TEST(PiecePipe, BytesArriveInOrderInBoundedPieces) {
  struct Case {
    const char *Name;
    size_t Pieces;
    size_t Shared;  // from a pool of as many
    UInt32 PieceSize;
    std::vector<size_t> Writes;
  } cases[] = {
      {"writes smaller than a piece", 2, 0, 100, {1, 30, 99, 70, 0, 5, 200, 3}},
      {"writes of many pieces", 3, 0, 64, {1000, 64, 64, 1, 4096}},
      {"exactly a piece each", 4, 0, 128, {128, 128, 128, 128, 128, 128}},
      {"one piece only", 1, 0, 10, {25, 1, 1, 1, 40}},
      {"pieces of a pool too", 1, 3, 64, {1000, 64, 5, 4096}},
      {"nothing", 2, 2, 16, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    size_t total = 0;
    for (size_t n : c.Writes) total += n;
    const std::vector<Byte> data = Pattern(total);
    Tkav7zPiecePool pool(c.Shared);
    {
      Tkav7zPiecePipe pipe(c.Pieces, c.PieceSize, &pool, c.Shared);
      std::thread writer([&] {
        size_t at = 0;
        for (size_t i = 0; i < c.Writes.size(); ++i) {
          EXPECT_TRUE(pipe.Write(data.data() + at, c.Writes[i], i + 1));
          at += c.Writes[i];
        }
        pipe.Close();
      });
      std::vector<Byte> read;
      std::vector<UInt64> marks;
      Tkav7zPiecePipe::TPiece piece;
      while (pipe.Take(piece)) {
        EXPECT_GT(piece.Length, 0u);
        EXPECT_LE(piece.Length, c.PieceSize);
        EXPECT_LE(pipe.Made(), c.Pieces + c.Shared);
        read.insert(read.end(), piece.Data, piece.Data + piece.Length);
        marks.push_back(piece.Mark);
        if (marks.size() % 2 == 0) pipe.Give();  // or handed back by the next Take
      }
      writer.join();
      EXPECT_TRUE(read == data);
      // A piece's mark is that of the write its last byte came in: marks never go back, and
      // the last piece has the last write's.
      for (size_t i = 1; i < marks.size(); ++i) EXPECT_LE(marks[i - 1], marks[i]);
      size_t lastWrite = 0;
      for (size_t i = 0; i < c.Writes.size(); ++i)
        if (c.Writes[i] > 0) lastWrite = i + 1;
      if (!marks.empty()) EXPECT_EQ(marks.back(), lastWrite);
      EXPECT_GE(pool.Held(), UInt64{pipe.Made()} * c.PieceSize);
    }
    // The pieces are kept for other pipes of the pool; never more were made.
    EXPECT_LE(pool.Held(), UInt64{c.Pieces + c.Shared} * c.PieceSize);
    EXPECT_EQ(pool.Peak(), pool.Held());
  }
}

// A writer waiting for a free piece, one that has not begun, and one in the middle of a
// write of many pieces all stop once the reader cancels; what was full before stays there
// for the reader.
TEST(PiecePipe, CancelStopsTheWriter) {
  struct Case {
    const char *Name;
    size_t Before;  // bytes written (and waited for) before the cancel
    bool OneWrite;  // the bytes after it come in one write
  } cases[] = {
      {"cancelled before any write", 0, false},
      {"writer waits on full pieces", 3 * 50, false},
      {"writer waits inside one large write", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Tkav7zPiecePipe pipe(3, 50);
    const std::vector<Byte> data = Pattern(1000);
    if (c.Before > 0) ASSERT_TRUE(pipe.Write(data.data(), c.Before, 1));
    bool ended = true;
    std::thread writer([&] {
      if (c.OneWrite) {
        ended = pipe.Write(data.data(), data.size(), 2);
      } else {
        for (size_t at = 0; at < data.size() && ended; at += 10)
          ended = pipe.Write(data.data() + at, 10, 2);
      }
      pipe.Close();
    });
    // The writer fills every piece, or the test cancels before it begins.
    if (c.Before > 0 || c.OneWrite)
      while (pipe.Made() < 3) std::this_thread::yield();
    pipe.Cancel();
    writer.join();
    EXPECT_FALSE(ended);
    EXPECT_LE(pipe.Made(), 3u);
    size_t taken = 0;
    Tkav7zPiecePipe::TPiece piece;
    while (pipe.Take(piece)) taken += piece.Length;
    EXPECT_LE(taken, 3u * 50);
    EXPECT_FALSE(pipe.Write(data.data(), 1, 3));
  }
}

// The pool serves only the earliest pipe neither read nor closed; the pipe being read hands
// the pool's pieces back as they are read, and a pipe that goes hands back all of them.
TEST(PiecePipe, PoolServesTheEarliestPipeNotReadNorClosed) {
  constexpr UInt32 kSize = 100;
  Tkav7zPiecePool pool(3);
  const std::vector<Byte> data = Pattern(10 * kSize);
  auto a = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 3);
  Tkav7zPiecePipe b(1, kSize, &pool, 3), c(1, kSize, &pool, 3);
  // A, the earliest, fills its own piece and the whole pool.
  ASSERT_TRUE(a->Write(data.data(), 4 * kSize, 1));
  EXPECT_EQ(a->Made(), 4u);
  EXPECT_EQ(a->MadeShared(), 3u);
  // C and B fill their own pieces and wait.
  std::thread writerC([&] { EXPECT_TRUE(c.Write(data.data(), 2 * kSize, 1)); });
  std::thread writerB([&] { EXPECT_TRUE(b.Write(data.data(), 3 * kSize, 1)); });
  while (pool.Waiting() < 2) std::this_thread::yield();
  // A is read: the pool's pieces it hands back go to B, the earliest after it.
  Tkav7zPiecePipe::TPiece piece;
  ASSERT_TRUE(a->Take(piece));  // A's own
  ASSERT_TRUE(a->Take(piece));  // a pool's piece; A's own is free again
  ASSERT_TRUE(a->Take(piece));  // the pool's piece before goes back
  ASSERT_TRUE(a->Take(piece));  // and the next
  writerB.join();
  EXPECT_EQ(b.MadeShared(), 2u);
  EXPECT_EQ(c.MadeShared(), 0u);
  // Read, A takes no more of the pool; B closed, C is served.
  EXPECT_EQ(a->MadeShared(), 1u);
  b.Close();
  a->Give();
  writerC.join();
  EXPECT_EQ(c.MadeShared(), 1u);
  EXPECT_EQ(pool.Held(), 1u * kSize + 3u * kSize + 2u * kSize);
  // A's pieces are kept when it goes, and serve a pipe made after it: none is made anew.
  a.reset();
  Tkav7zPiecePipe d(1, kSize, &pool, 3);
  EXPECT_TRUE(d.Write(data.data(), kSize, 1));
  EXPECT_EQ(pool.Held(), 6u * kSize);
  EXPECT_EQ(pool.Peak(), 6u * kSize);
}

// With a reserve, a pipe behind the earliest takes of the pool only while more than the
// reserve stays free for each pipe before it; shrunk, the pool lets go of its spare pieces.
TEST(PiecePipe, PoolWithAReserveServesLaterPipesWhileEnoughStaysFree) {
  constexpr UInt32 kSize = 100;
  Tkav7zPiecePool pool(4, 2);
  const std::vector<Byte> data = Pattern(10 * kSize);
  auto a = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 4);
  auto b = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 4);
  Tkav7zPiecePipe c(1, kSize, &pool, 4);
  // B, behind A, takes pieces of the pool while more than 2 are free: two of them.
  ASSERT_TRUE(b->Write(data.data(), 3 * kSize, 1));
  EXPECT_EQ(b->MadeShared(), 2u);
  // A, the earliest, takes the rest.
  ASSERT_TRUE(a->Write(data.data(), 3 * kSize, 1));
  EXPECT_EQ(a->MadeShared(), 2u);
  // C, behind both, would need more than 4 free: it fills its own piece and waits.
  std::thread writerC([&] { EXPECT_TRUE(c.Write(data.data(), 2 * kSize, 1)); });
  while (pool.Waiting() < 1) std::this_thread::yield();
  // A is read and goes: two pieces free, and C, behind B, still waits for more than 2.
  Tkav7zPiecePipe::TPiece piece;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->Take(piece));
  a->Give();
  a.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.MadeShared(), 0u);
  EXPECT_EQ(pool.Waiting(), 1u);
  // B closed, C is the earliest served and goes on.
  b->Close();
  writerC.join();
  EXPECT_EQ(c.MadeShared(), 1u);
  // B goes: its pieces are kept, until the pool shrinks below what C holds: the spare ones
  // go at once, and C's piece of the pool as it comes back.
  b.reset();
  EXPECT_EQ(pool.Held(), 7u * kSize);
  pool.Shrink(1, kSize);
  EXPECT_EQ(pool.Held(), 2u * kSize);
  EXPECT_EQ(pool.Peak(), 7u * kSize);
  c.Close();
  while (c.Take(piece)) {
  }
  c.Give();
  EXPECT_EQ(pool.Held(), 1u * kSize);
}

// Writes `data` in writes of `step` bytes, each marked with its number, then closes.
void WriteAll(Tkav7zPiecePipe &pipe, const std::vector<Byte> &data, size_t step) {
  UInt64 mark = 0;
  for (size_t at = 0; at < data.size(); at += step)
    EXPECT_TRUE(pipe.Write(data.data() + at, std::min(step, data.size() - at), ++mark));
  pipe.Close();
}

// Takes every piece to the end: the bytes, and whether the marks grew to the last write's.
std::vector<Byte> ReadAll(Tkav7zPiecePipe &pipe, UInt64 lastMark) {
  std::vector<Byte> read;
  UInt64 mark = 0;
  Tkav7zPiecePipe::TPiece piece;
  while (pipe.Take(piece)) {
    read.insert(read.end(), piece.Data, piece.Data + piece.Length);
    EXPECT_GE(piece.Mark, mark);
    mark = piece.Mark;
  }
  EXPECT_EQ(mark, lastMark);
  return read;
}

std::vector<Byte> Reversed(std::vector<Byte> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// Pipes of a pool that stages, none of them read: the earliest fills the pool's pieces and
// stages the rest, the others stage all but their own piece, and every writer comes to its
// end. The reader then gets every byte in order with its marks, from memory and the files
// alike, the memory staying that of the pieces (the pool's piece for reading back among
// them); the pool counts what the files hold until their pipes go, one dropped unread too,
// and no file stays behind.
TEST(PiecePipe, StagingPoolLetsWritersNobodyReadsGoOnAndReadsBackInOrder) {
  kav_test::TScopedTempDirectory temp("kav7z-staging-");
  constexpr UInt32 kSize = 100;
  Tkav7zPiecePool pool(3, 2, UInt64{1} << 20);
  const std::vector<Byte> a = Pattern(2550), b = Reversed(Pattern(1777)), c = Pattern(999);
  auto pa = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 3);
  auto pb = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 3);
  auto pc = std::make_unique<Tkav7zPiecePipe>(1, kSize, &pool, 3);
  std::thread wa([&] { WriteAll(*pa, a, 37); });
  std::thread wb([&] { WriteAll(*pb, b, 250); });
  std::thread wc([&] { WriteAll(*pc, c, 1); });
  wa.join();
  wb.join();
  wc.join();
  EXPECT_EQ(pa->MadeShared(), 2u);  // the third is kept for reading back
  EXPECT_EQ(pb->MadeShared(), 0u);
  EXPECT_EQ(pa->StagedSize(), 2550u / kSize * kSize - 2 * kSize);  // all but two full pieces
  EXPECT_EQ(pb->StagedSize(), 1700u);
  EXPECT_EQ(pool.Staged(), pa->StagedSize() + pb->StagedSize() + pc->StagedSize());
  EXPECT_EQ(pool.PeakStaged(), pool.Staged());
  EXPECT_EQ(kav_test::TempFileTraces(temp.Path()), 3u);
  EXPECT_TRUE(ReadAll(*pa, (2550 + 36) / 37) == a);
  pa.reset();
  EXPECT_TRUE(ReadAll(*pb, 8) == b);
  EXPECT_LE(pool.Peak(), 6u * kSize);
  pb.reset();
  EXPECT_EQ(pool.Staged(), pc->StagedSize());
  pc.reset();
  EXPECT_EQ(pool.Staged(), 0u);
  EXPECT_EQ(kav_test::TempFileTraces(temp.Path()), 0u);
  EXPECT_FALSE(pool.StagingFailed());
}

// At the pool's limit the writer stages no more and waits for the reader, as without
// staging; a pipe being read stages nothing; the bytes come in order all the same.
TEST(PiecePipe, StagingStopsAtThePoolsLimitAndForThePipeBeingRead) {
  kav_test::TScopedTempDirectory temp("kav7z-staging-");
  constexpr UInt32 kSize = 64;
  Tkav7zPiecePool pool(1, Tkav7zPiecePool::kOnlyTheEarliest, 3 * kSize);
  Tkav7zPiecePipe pipe(1, kSize, &pool, 1);
  const std::vector<Byte> data = Pattern(20 * kSize + 5);
  std::thread writer([&] { WriteAll(pipe, data, 10); });
  while (pool.Waiting() < 1) std::this_thread::yield();
  EXPECT_EQ(pool.Staged(), 3u * kSize);
  EXPECT_TRUE(ReadAll(pipe, (data.size() + 9) / 10) == data);
  writer.join();
  EXPECT_EQ(pipe.StagedSize(), 3u * kSize);
  EXPECT_LE(pool.Peak(), 2u * kSize);
}

// A file that cannot be made (the temporary folder is gone) ends staging for every pipe of
// the pool: their writers wait for the reader as without it, and what another pipe staged
// before still comes back, in order.
TEST(PiecePipe, StagingThatFailsEndsForThePoolAndTheWritersWait) {
  kav_test::TScopedTempDirectory temp("kav7z-staging-");
  constexpr UInt32 kSize = 100;
  Tkav7zPiecePool pool(3, 2, UInt64{1} << 20);
  const std::vector<Byte> b = Pattern(1234), c = Reversed(Pattern(1500));
  Tkav7zPiecePipe pa(1, kSize, &pool, 3), pb(1, kSize, &pool, 3), pc(1, kSize, &pool, 3);
  WriteAll(pb, b, 100);  // behind A: stages all but its own piece
  EXPECT_EQ(pb.StagedSize(), 1200u);
  kav_test::SetTempDirectory(temp.Path() / "missing");
  std::thread writer([&] { WriteAll(pc, c, 30); });
  while (pool.Waiting() < 1) std::this_thread::yield();
  EXPECT_TRUE(pool.StagingFailed());
  EXPECT_EQ(pc.StagedSize(), 0u);
  EXPECT_EQ(pool.Staged(), 1200u);
  pa.Close();
  EXPECT_TRUE(ReadAll(pa, 0).empty());
  EXPECT_TRUE(ReadAll(pb, 13) == b);
  EXPECT_TRUE(ReadAll(pc, 50) == c);
  writer.join();
  kav_test::SetTempDirectory(temp.Path());
}

}  // namespace
