// Decoding ahead of the host. While the host takes one entry, the entries after it are
// decoded on worker threads; the calling thread hands the results to the host in order, so
// the host's callbacks and streams stay on it. Memory stays bounded: at most kBudget in all.
//   - A small entry (compressed and decoded bytes within kEntryLimit) has its compressed
//     bytes read on the calling thread and is decoded whole into memory: the entries decoded
//     ahead and not yet taken hold at most kRingBudget compressed and decoded bytes together.
//   - A larger one is decoded in pieces: its worker reads the compressed bytes itself,
//     through a window over the archive source (utils/ArchiveSource.h),
//     and passes the decoded bytes through a pipe of kPieces pieces of kPieceSize of its
//     own and more from a pool that the entries neither being taken nor fully decoded share,
//     the earliest first: each later one takes of it only while kSharedReserve pieces stay
//     free for every entry before it, so that the next entry gets furthest ahead while the
//     ones after it decode too. A worker waits while its pieces are full. The calling thread
//     takes them in the entry's turn. At most kMaxLarge such entries are in flight at once,
//     each holding a worker while it waits.
//   - The pool has kSharedPieces, and until the first small entry is queued also most of the
//     ring's memory (kLentPieces), which no small entry uses until then: a run of large entries
//     decodes on several cores within the same budget. Once a small entry comes, the pool
//     shrinks for good, and small entries are queued only once the pieces hold no more than
//     kPieceBudget.
// Jobs start in the order they were queued, so a worker that waits for the calling thread
// to take its pieces never keeps an earlier entry from running. With no worker at all a
// large entry is not queued: it is decoded on the calling thread in its turn.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "phar/read/PharDecode.h"
#include "utils/ArchiveSource.h"
#include "utils/OrderedWorkers.h"
#include "utils/PiecePipe.h"

class TPharDecodeAhead {
 public:
  struct TResult {
    HRESULT ReadResult = kS_OK;  // reading the compressed bytes
    UInt32 Read = 0;             // compressed bytes read
    TPharDecodeRun Run;          // for an entry decoded in pieces: known after Finish
    const Byte *Data = nullptr;  // the decoded bytes, valid until Release or the next Take
    UInt64 Length = 0;           // at most the entry's Size
    // For an entry decoded in pieces, where its decoded bytes come from, in order; each
    // piece's Mark is the compressed bytes read by then.
    Tkav7zPiecePipe *Pieces = nullptr;
  };
  using TWorkers = Tkav7zOrderedWorkers<TResult>;

  static constexpr UInt64 kBudget = UInt64{64} << 20;
  static constexpr UInt32 kPieceSize = UInt32{1} << 20;
  static constexpr size_t kPieces = 2;
  static constexpr size_t kSharedPieces = 16;
  static constexpr size_t kSharedReserve = 4;
  static constexpr size_t kMaxLarge = 4;
  static constexpr UInt64 kPieceBudget = (kMaxLarge * kPieces + kSharedPieces) * UInt64{kPieceSize};
  static constexpr UInt64 kRingBudget = kBudget - kPieceBudget;
  static constexpr UInt64 kEntryLimit = kRingBudget / 4;
  // The ring's memory that the pool has while no small entry is queued: all but 8 MiB of it,
  // which the workers' decoders and streams use beside the pieces once all of them decode.
  static constexpr size_t kLentPieces = static_cast<size_t>(kRingBudget / kPieceSize) - 8;
  // Jobs in flight at most, for the decoder state and buffers each holds besides its bytes.
  static constexpr size_t kMaxJobs = 256;

  // `archive` is the source that every reader of the archive reads through, workers too.
  TPharDecodeAhead(const Tkav7zCompressCodecsInfo *codecs, unsigned threads,
                   TArchiveSourceRef archive, TWorkers::TStarter starter = nullptr);
  ~TPharDecodeAhead();
  TPharDecodeAhead(const TPharDecodeAhead &) = delete;
  TPharDecodeAhead &operator=(const TPharDecodeAhead &) = delete;

  // Whether an entry of these sizes is decoded whole in memory (else in pieces).
  static bool Small(UInt64 packSize, UInt32 size) noexcept {
    return packSize <= kEntryLimit && size <= kEntryLimit - packSize;
  }
  // Whether it may be queued now. Asked for a small entry, the pool gives the ring's memory
  // back first.
  bool Fits(UInt64 packSize, UInt32 size) {
    if (Small(packSize, size)) {
      if (Lending) EndLending();
      return PiecePool.Held() <= kPieceBudget && Workers.Fits(packSize + size);
    }
    return Pipes.size() < kMaxLarge && Workers.Fits(0);
  }
  // Queues the decoding of the entry's packSize compressed bytes at `offset` of `archive`
  // into at most `size` bytes with the host's decoder `method`, cached in `slot`. A small
  // entry's compressed bytes are read here, on the calling thread. False when the host has
  // no such decoder, or for a large entry when no worker runs: then the entry is decoded in
  // its turn.
  bool Submit(size_t position, int slot, UInt64 method, UInt64 offset, UInt32 packSize,
              UInt32 size);
  // Whether the entry of `position` waits in the queue; it is then the first.
  bool Has(size_t position) const noexcept {
    return !Positions.empty() && Positions.front() == position;
  }
  // Hands over the first entry's result: for a small entry, once it is decoded, raising
  // what its decoding raised; for one decoded in pieces at once, with Pieces to take and
  // then Finish.
  TResult Take();
  // For an entry decoded in pieces, once its pieces ended (or to stop it: `cancel`): waits
  // for its worker and gives its run; raises what its decoding raised (a read failure).
  TPharDecodeRun Finish(bool cancel = false);
  // Done with the result last taken: its memory goes back to the budget.
  void Release() noexcept {
    Workers.Release();
    PiecePool.Beside(Workers.Held());
  }

  // What the queue held at the most: the ring's bytes, and the bytes of the pieces of all
  // entries decoded in pieces together.
  UInt64 PeakRing() const noexcept { return RingPeak; }
  UInt64 PeakPieces() const noexcept { return PiecePool.Peak(); }
  // What the ring and the pieces held together at the most.
  UInt64 PeakTogether() const noexcept { return PiecePool.PeakTogether(); }
  // The most entries decoded in pieces that were in flight at once.
  size_t PeakLarge() const noexcept { return LargePeak; }

 private:
  struct TPiped {
    size_t Position;
    std::unique_ptr<Tkav7zPiecePipe> Pipe;
  };

  static void Decode(ICompressCoder *decoder, const Byte *packed, UInt32 read, UInt64 packSize,
                     Byte *decoded, UInt32 size, TResult &result);
  // The decoders of `slot`, one per worker; false when the host has none.
  bool MakeDecoders(int slot, UInt64 method);
  void EndLending();
  bool SubmitLarge(size_t position, int slot, UInt64 offset, UInt32 packSize, UInt32 size);

  const Tkav7zCompressCodecsInfo *Codecs;
  TArchiveSourceRef Archive;
  // One decoder per worker and slot, made on the calling thread from the host's catalogue,
  // each used by its worker alone.
  std::vector<TkavRef<ICompressCoder>> Decoders[kPharDecoderSlots];
  std::deque<size_t> Positions;
  Tkav7zPiecePool PiecePool{kSharedPieces + kLentPieces, kSharedReserve};  // outlives the pipes
  bool Lending = true;  // the pool has the ring's memory too
  // The pipes of the entries decoded in pieces that are queued or taken and not finished,
  // in order; they outlive the workers, which write into them.
  std::deque<TPiped> Pipes;
  UInt64 RingPeak = 0;
  size_t LargePeak = 0;
  TWorkers Workers;  // last: its workers use the decoders and the pipes
};
