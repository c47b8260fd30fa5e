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
//
// How large entries go is chosen for the whole queue (TLarge):
//   - kInPieces, as above;
//   - kStaged, for an extraction: as above, but the pool stages pieces in temporary files
//     (utils/PiecePipe.h), so that the entries after the one being taken decode on without
//     waiting for it; each has kStagedPieces of its own and the pool lends none of the
//     ring's memory, so that kMaxStagedLarge of them decode at once within less memory than
//     kMaxLarge without staging. The files hold at most kStageLimit at once, and at most half
//     of what the temporary folder's disk had free when the queue was made. Where that is
//     less than kMinStageRoom, or the folder takes no file, the queue is kInPieces; where a
//     file later cannot be made or written (a full disk), the pipes wait for the host as in
//     kInPieces, within the smaller pool;
//   - kChecked, for a test whose bytes go nowhere: a large entry's worker decodes it into its
//     CRC-32 alone and keeps no decoded byte, so that up to kMaxChecked of them decode at once
//     within the memory of the decoders themselves. The result (the run and the CRC) is
//     taken in the entry's turn like any other; meanwhile the worker's reads show how far it
//     came, for the progress.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "phar/format/CompressionKind.h"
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
    // For an entry being checked: the compressed bytes its worker has read so far, until
    // Finish.
    const std::atomic<UInt64> *Checking = nullptr;
    UInt32 Crc = 0;  // for a checked entry, from Finish: the CRC-32 of its decoded bytes

    // Whether the entry is taken in parts and then finished (in pieces, or checked).
    bool Large() const noexcept { return Pieces != nullptr || Checking != nullptr; }
  };
  enum class TLarge { kInPieces, kStaged, kChecked };
  using TWorkers = Tkav7zOrderedWorkers<TResult>;

  static constexpr UInt64 kBudget = UInt64{64} << 20;
  static constexpr UInt32 kPieceSize = UInt32{1} << 20;
  static constexpr size_t kPieces = 2;
  static constexpr size_t kSharedPieces = 16;
  static constexpr size_t kSharedReserve = 4;
  static constexpr size_t kMaxLarge = 4;
  static constexpr size_t kStagedPieces = 1;
  static constexpr size_t kMaxStagedLarge = 8;
  static_assert(kMaxStagedLarge * kStagedPieces <= kMaxLarge * kPieces);
  static constexpr UInt64 kStageLimit = UInt64{1} << 30;
  static constexpr UInt64 kMinStageRoom = UInt64{16} << 20;
  static constexpr size_t kMaxChecked = 64;
  // What the decoders of the large entries in flight hold at most together (the column
  // DecodeMemory of phar/format/CompressionKind.h): some 4 BZip2 entries, or 24 Deflate ones.
  // One large entry is always let in.
  static constexpr UInt64 kLargeDecodeBudget = UInt64{24} << 20;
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
                   TArchiveSourceRef archive, TWorkers::TStarter starter = nullptr,
                   TLarge large = TLarge::kInPieces);
  ~TPharDecodeAhead();
  TPharDecodeAhead(const TPharDecodeAhead &) = delete;
  TPharDecodeAhead &operator=(const TPharDecodeAhead &) = delete;

  // Whether an entry of these sizes is decoded whole in memory (else in pieces).
  static bool Small(UInt64 packSize, UInt32 size) noexcept {
    return packSize <= kEntryLimit && size <= kEntryLimit - packSize;
  }
  // Whether it may be queued now, to be decoded with the decoders of `slot`. Asked for a
  // small entry, the pool gives the ring's memory back first.
  bool Fits(UInt64 packSize, UInt32 size, int slot) {
    if (Small(packSize, size)) {
      if (Lending) EndLending();
      return PiecePool.Held() <= kPieceBudget && Workers.Fits(packSize + size);
    }
    return Pipes.size() < MaxLarge() &&
           (Pipes.empty() || LargeDecodeMemory() + DecodeMemory(slot) <= kLargeDecodeBudget) &&
           Workers.Fits(0);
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
  // what its decoding raised; for a large one at once, with Pieces to take or Checking to
  // follow, and then Finish.
  TResult Take();
  // For an entry being checked: waits up to `wait` for its worker; whether it is done.
  bool Checked(std::chrono::milliseconds wait) { return Workers.WaitFront(wait); }
  // For a large entry, once its pieces ended or its check is done (or to stop it:
  // `cancel`): waits for its worker and gives its run, and the CRC of a checked one; raises
  // what its decoding raised (a read failure).
  TResult Finish(bool cancel = false);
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
  // The most large entries that were in flight at once.
  size_t PeakLarge() const noexcept { return LargePeak; }
  // The most bytes staged on disk at once, and whether staging ended on a failure.
  UInt64 PeakStaged() { return PiecePool.PeakStaged(); }
  bool StagingFailed() { return PiecePool.StagingFailed(); }

 private:
  // What a checked entry's worker shares with the calling thread.
  struct TCheck {
    std::atomic<UInt64> Read{0};
    std::atomic<bool> Cancelled{false};
  };
  // A large entry queued or taken and not finished: its pipe, or its check.
  struct TPiped {
    size_t Position;
    int Slot;  // of its decoders
    std::unique_ptr<Tkav7zPiecePipe> Pipe;
    std::unique_ptr<TCheck> Check;
    void Cancel() noexcept {
      if (Pipe) Pipe->Cancel();
      if (Check) Check->Cancelled = true;
    }
  };

  static UInt64 DecodeMemory(int slot) noexcept {
    return CompressionKind(static_cast<TPharCompressionClass>(slot)).DecodeMemory;
  }
  UInt64 LargeDecodeMemory() const noexcept {
    UInt64 total = 0;
    for (const TPiped &piped : Pipes) total += DecodeMemory(piped.Slot);
    return total;
  }
  size_t MaxLarge() const noexcept {
    return Large == TLarge::kChecked  ? kMaxChecked
           : Large == TLarge::kStaged ? kMaxStagedLarge
                                      : kMaxLarge;
  }

  static void Decode(ICompressCoder *decoder, const Byte *packed, UInt32 read, UInt64 packSize,
                     Byte *decoded, UInt32 size, TResult &result);
  // The decoders of `slot`, one per worker; false when the host has none.
  bool MakeDecoders(int slot, UInt64 method);
  void EndLending();
  bool SubmitLarge(size_t position, int slot, UInt64 offset, UInt32 packSize, UInt32 size);
  bool SubmitChecked(size_t position, int slot, UInt64 offset, UInt32 packSize, UInt32 size);
  // Queues the worker's part of the large entry whose pipe or check Pipes ends with; what
  // the queue raises takes both back.
  void QueueLarge(size_t position, TWorkers::TWork decode);

  const Tkav7zCompressCodecsInfo *Codecs;
  TArchiveSourceRef Archive;
  const UInt64 StageRoom;  // what the pool may stage
  const TLarge Large;      // as asked, but kInPieces for kStaged with no room to stage
  // One decoder per worker and slot, made on the calling thread from the host's catalogue,
  // each used by its worker alone.
  std::vector<TkavRef<ICompressCoder>> Decoders[kPharDecoderSlots];
  // One CRC-32 hasher per worker, for checked entries, made with the first of them.
  std::vector<TkavRef<IHasher>> Crcs;
  std::deque<size_t> Positions;
  Tkav7zPiecePool PiecePool;  // outlives the pipes
  bool Lending;  // the pool has the ring's memory too
  // The large entries queued or taken and not finished, in order; their pipes and checks
  // outlive the workers, which write into them.
  std::deque<TPiped> Pipes;
  UInt64 RingPeak = 0;
  size_t LargePeak = 0;
  TWorkers Workers;  // last: its workers use the decoders and the pipes
};
