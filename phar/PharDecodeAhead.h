// Decoding ahead of the host. While the host takes one entry, the compressed bytes of the
// entries after it are read on the calling thread and decoded on worker threads into memory;
// the calling thread hands the results to the host in order, so the host's callbacks and
// streams stay on it. Memory stays bounded: the entries decoded ahead and not yet taken hold
// at most kBudget compressed and decoded bytes together. An entry that alone would need more
// than kEntryLimit is decoded as a stream on the calling thread in its turn, while the
// workers go on with the entries after it.
#pragma once

#include <deque>
#include <vector>

#include "phar/PharDecode.h"
#include "utils/OrderedWorkers.h"

class TPharDecodeAhead {
 public:
  struct TResult {
    HRESULT ReadResult = kS_OK;  // reading the compressed bytes
    UInt32 Read = 0;             // compressed bytes read
    TPharDecodeRun Run;
    const Byte *Data = nullptr;  // the decoded bytes, valid until Release or the next Take
    UInt64 Length = 0;           // at most the entry's Size
  };
  using TWorkers = Tkav7zOrderedWorkers<TResult>;

  static constexpr UInt64 kBudget = UInt64{40} << 20;
  static constexpr UInt64 kEntryLimit = kBudget / 4;
  // Jobs in flight at most, for the decoder state and buffers each holds besides its bytes.
  static constexpr size_t kMaxJobs = 256;

  TPharDecodeAhead(const Tkav7zCompressCodecsInfo *codecs, unsigned threads,
                   TWorkers::TStarter starter = nullptr)
      : Codecs(codecs), Workers(threads, kBudget, kMaxJobs, std::move(starter)) {}

  // Whether an entry of these sizes is one to decode ahead at all.
  static bool Takes(UInt64 packSize, UInt32 size) noexcept {
    return packSize <= kEntryLimit && size <= kEntryLimit - packSize;
  }
  // Whether it may be queued now.
  bool Fits(UInt64 packSize, UInt32 size) const noexcept {
    return Workers.Fits(packSize + size);
  }
  // Reads the entry's packSize compressed bytes at `offset` of `archive` (here, on the
  // calling thread) and queues their decoding into at most `size` bytes with the host's
  // decoder `method`, cached in `slot`. False when the host has no such decoder: then the
  // entry is decoded in its turn.
  bool Submit(size_t position, int slot, UInt64 method, IInStream *archive, UInt64 offset,
              UInt32 packSize, UInt32 size);
  // Whether the entry of `position` waits in the queue; it is then the first.
  bool Has(size_t position) const noexcept {
    return !Positions.empty() && Positions.front() == position;
  }
  // Waits for the first entry and hands over its result; raises what its decoding raised.
  TResult Take();
  // Done with the result last taken: its memory goes back to the budget.
  void Release() noexcept { Workers.Release(); }

 private:
  static void Decode(ICompressCoder *decoder, const Byte *packed, UInt32 read, UInt64 packSize,
                     Byte *decoded, UInt32 size, TResult &result);

  const Tkav7zCompressCodecsInfo *Codecs;
  // One decoder per worker and slot, made on the calling thread from the host's catalogue,
  // each used by its worker alone.
  std::vector<TkavRef<ICompressCoder>> Decoders[kPharDecoderSlots];
  std::deque<size_t> Positions;
  TWorkers Workers;  // last: its workers use the decoders
};
