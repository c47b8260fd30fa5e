// Bytes passed from one thread to another in pieces of a fixed size, in order, through a
// bounded number of pieces: the writer (a worker decoding an entry) waits while every piece
// it may have is full, the reader (the thread that talks to the host) waits while none is.
// What the pipe holds stays within its pieces whatever passes through it; the pieces are
// made as the writer first needs them.
//
// Besides pieces of its own, a pipe may take pieces from a pool that several pipes share,
// so that the pipes queued behind the one being read run further ahead. The pool serves the
// pipes that are neither read nor closed, the earliest first (pipes are numbered as they
// are made): the earliest may take any piece the pool has free, and each one after it only
// while more than a reserve stays free for every pipe before it (with no reserve given,
// only the earliest is served). So the next entry gets furthest ahead and the ones after it
// go on decoding beside it; the pipe being read hands the pool's pieces back as they are
// read, for the next ones. A pipe's own pieces always suffice for it to move on, so no pipe
// waits on another's. The pipes of one pool share its lock.
//
// A pool may also stage pieces on disk, for pipes whose reader has not come to them yet: a
// writer that has filled a piece and would wait for the next writes the piece to a temporary
// file of its pipe instead and fills the same piece again, so that it goes on decoding while
// what it holds in memory stays the same. The reader reads the staged bytes back in order,
// between the pieces in memory, through one piece that the pool keeps for it (one of its
// shared pieces). A pipe that the reader reads no longer stages: its writer waits for the
// reader, as without staging. The pipes' files together hold at most the pool's limit. A
// file that cannot be made or written ends staging for every pipe of the pool, whose writers
// then wait as without it; what was staged before is still read back. A pipe's file goes
// with the pipe (platform/TempFile.h: the system removes it once closed). The pool's pipes
// have one reader, which reads one piece at a time: the staged bytes of all of them come
// through the same piece.
//
// Cancel, from the reader's side (the reader stops reading: an abort, a failure, the entry
// skipped), wakes a writer that waits and fails its writes from then on, so that it stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "interfaces/Host.h"
#include "platform/TempFile.h"

// Pieces that pipes share, and the bytes that the pieces of all of them hold, now and at the
// most. A piece that a pipe is done with (a pool's piece read, every piece of a pipe that
// goes) is kept for the next one, of any pipe: the pieces are made once, on whichever thread,
// and not freed on another while the pool lives, which would leave the allocator holding more.
// Outlives its pipes.
class Tkav7zPiecePool {
 public:
  static constexpr size_t kOnlyTheEarliest = ~size_t{0};

  // `shared` pieces at most that pipes hold at once; `reserve`: how many of them stay free
  // for each pipe before the one that asks; `stageLimit`: the bytes its pipes may stage on
  // disk at once (0: none), which keeps one of the shared pieces for reading them back.
  explicit Tkav7zPiecePool(size_t shared = 0, size_t reserve = kOnlyTheEarliest,
                           UInt64 stageLimit = 0)
      : Limit(Lendable(shared, stageLimit)),
        Reserve(reserve),
        Stages(stageLimit > 0 && shared > 0),
        StageLimit(Stages ? stageLimit : 0) {}

  UInt64 Held() const noexcept { return HeldBytes.load(); }
  UInt64 Peak() const noexcept { return PeakBytes.load(); }
  // The most that the pieces and the memory said to be beside them held together.
  UInt64 PeakTogether() const noexcept { return PeakTogetherBytes.load(); }
  // Other memory of the same budget, held now (set by its one owner), for PeakTogether.
  void Beside(UInt64 bytes) noexcept;
  // From now on at most `shared` pieces go to pipes at once, and the pool keeps pieces for
  // the next one only while all that it holds stays within `held` bytes: pieces it holds
  // beyond go as they come back, and spare ones at once. Holds shrink, never grow, this way.
  void Shrink(size_t shared, UInt64 held);
  // The writers of its pipes that wait for a piece.
  size_t Waiting() {
    std::lock_guard<std::mutex> guard(Lock);
    return Waiters;
  }
  // The bytes its pipes' files hold now and at the most; whether staging ended on a failure.
  UInt64 Staged() {
    std::lock_guard<std::mutex> guard(Lock);
    return StagedBytes;
  }
  UInt64 PeakStaged() {
    std::lock_guard<std::mutex> guard(Lock);
    return StagedPeak;
  }
  bool StagingFailed() {
    std::lock_guard<std::mutex> guard(Lock);
    return StageFailed;
  }

 private:
  friend class Tkav7zPiecePipe;

  static size_t Lendable(size_t shared, UInt64 stageLimit) noexcept {
    return stageLimit > 0 && shared > 0 ? shared - 1 : shared;
  }
  // Under Lock: whether `bytes` more may be staged now; if so they are counted.
  bool MayStage(UInt32 bytes);
  // Under Lock: the piece through which the reader reads staged bytes back, made once.
  Byte *ReadBackPiece(UInt32 size);

  void Add(UInt64 bytes) noexcept;
  void Remove(UInt64 bytes) noexcept { HeldBytes -= bytes; }
  static void Raise(std::atomic<UInt64> &peak, UInt64 value) noexcept;
  // Under Lock: whether the pipe numbered `number` may take one of the pool's pieces now.
  bool Serves(UInt64 number) const;

  std::mutex Lock;
  std::condition_variable Changed;
  size_t Limit;                // under Lock: pieces of the pool that pipes may hold at once
  size_t Lent = 0;             // under Lock: pieces of the pool that pipes hold
  const size_t Reserve;
  const bool Stages;              // one shared piece is kept for reading staged bytes back
  UInt64 KeepLimit = ~UInt64{0};  // under Lock: the most it holds while it keeps spare pieces
  std::vector<std::unique_ptr<Byte[]>> Spare;  // under Lock: pieces kept for the next one
  UInt32 SpareSize = 0;                        // under Lock: their size
  std::set<UInt64> Served;     // under Lock: numbers of the pipes it may serve
  size_t Waiters = 0;          // under Lock
  UInt64 NextNumber = 0;       // under Lock
  const UInt64 StageLimit;
  bool StageFailed = false;       // under Lock
  UInt64 StagedBytes = 0, StagedPeak = 0;  // under Lock
  std::unique_ptr<Byte[]> ReadBack;        // under Lock
  UInt32 ReadBackSize = 0;                 // under Lock
  std::atomic<UInt64> HeldBytes{0}, PeakBytes{0}, BesideBytes{0}, PeakTogetherBytes{0};
};

class Tkav7zPiecePipe {
 public:
  struct TPiece {
    const Byte *Data = nullptr;
    UInt32 Length = 0;
    UInt64 Mark = 0;  // what the writer gave with the last bytes of the piece
  };

  // `pieces` of its own, and up to `shared` more from `pool` (none without a pool).
  Tkav7zPiecePipe(size_t pieces, UInt32 pieceSize, Tkav7zPiecePool *pool = nullptr,
                  size_t shared = 0);
  ~Tkav7zPiecePipe();
  Tkav7zPiecePipe(const Tkav7zPiecePipe &) = delete;
  Tkav7zPiecePipe &operator=(const Tkav7zPiecePipe &) = delete;

  // The writer's side. Write appends `size` bytes, waiting for a free piece whenever the one
  // it fills is full; `mark` goes with the piece that the last of them land in (the
  // compressed bytes read so far, for the reader's progress). False once cancelled: then
  // some of the bytes may have been taken and none will be read.
  bool Write(const void *data, size_t size, UInt64 mark);
  // No more bytes: the piece being filled goes to the reader, and the reader learns the
  // end once it has taken every piece. The writer's last use of the pipe.
  void Close();

  // The reader's side. Take waits for the next piece and hands it over, or returns false
  // once the writer has closed and every piece was taken; the piece stays the reader's
  // until Give or the next Take.
  bool Take(TPiece &piece);
  void Give();
  void Cancel();

  // The pieces it has now (never more than the numbers given), and of them from the pool.
  // The pool's Held counts the pieces kept for the next one too.
  size_t Made() const;
  size_t MadeShared() const;
  // The bytes it staged on disk.
  UInt64 StagedSize() const;

 private:
  struct TBuffer {
    std::unique_ptr<Byte[]> Data;
    UInt32 Length = 0;
    UInt64 Mark = 0;
    bool Shared = false;
  };

  // Bytes for the reader in order: a piece in memory, or (Piece null) bytes of the file.
  struct TChunk {
    TBuffer *Piece = nullptr;
    UInt64 Offset = 0;
    UInt32 Length = 0;
    UInt64 Mark = 0;
  };

  // Under the lock: a piece for the writer to fill, free, made or the pool's; null once
  // cancelled.
  TBuffer *FreePiece(std::unique_lock<std::mutex> &guard);
  // Under the lock: such a piece if one is to be had without waiting, else null.
  TBuffer *TryFreePiece();
  // The writer's full piece goes on: to the reader with a free piece to fill next, or to
  // the file, or to the reader with the next piece to be waited for. False once cancelled.
  bool PassFilled();
  // Writes the full piece at the end of the file, made first if need be; false when that
  // fails.
  bool Stage() noexcept;
  TBuffer *MakePiece(bool shared);
  // Under the lock: a piece the reader is done with goes back, to the pipe or the pool.
  void GiveBack(TBuffer *piece);
  // Under the lock: a piece's bytes go to the pool's spares.
  void Keep(TBuffer &piece);
  // Under the lock: the pool serves the pipe no more.
  void Unserved();

  const size_t PieceCount;
  const size_t SharedCount;
  const UInt32 PieceSize;
  std::unique_ptr<Tkav7zPiecePool> OwnPool;  // when none is given
  Tkav7zPiecePool &Pool;
  UInt64 Number = 0;

  // Under Pool.Lock.
  std::vector<std::unique_ptr<TBuffer>> Pieces;  // every piece it has
  size_t SharedMade = 0;
  std::deque<TBuffer *> Free;
  std::deque<TChunk> Full;
  TBuffer *Filling = nullptr;  // the writer's
  TBuffer *Reading = nullptr;  // the reader's
  bool Read = false;           // the reader took a piece: the pool's pieces are for others
  bool Closed = false;
  bool Cancelled = false;
  // The file of its staged bytes: made and written by the writer, read by the reader at the
  // chunks handed over, which lie below FileSize.
  platform::TempFile File;
  UInt64 FileSize = 0;  // the writer's; under the lock once the writer is done
};
