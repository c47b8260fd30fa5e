// New entries on their way to the staged entry data when they are to be compressed. The
// calling thread asks the host for each entry's bytes and stages them in a temporary stream
// of their own; encoders on worker threads compress several entries at once, each into
// another temporary stream, and the calling thread writes each entry to the staged data as
// soon as it is done, whatever the order they finish in: compressed, or stored when
// compression would not make it smaller. What is written of each entry (its sizes, CRC,
// compression and the offset of its bytes in the staged data) is kept for the caller, whose
// final pass copies the staged data in the manifest's order, so the archive is the
// same whatever the number of threads. The host's callbacks (its streams, the progress) are
// only ever used on the calling thread.
//
// Every entry is a job of the worker queue (utils/OrderedWorkers.h). The entries staged and
// compressed but not yet written keep within kBudget bytes of one block: an entry's two
// staging blocks are a span of it, sized from the size the host declared (the one for the
// compressed form three quarters of it), at most kMaxStageBlock each, and what a larger
// entry holds beyond them spills to temporary files. A span comes back as soon as its entry
// is written, so one large entry that takes long holds only its own. With one thread the
// calling thread compresses each entry itself.
#pragma once

#include <memory>
#include <vector>

#include "phar/write/PharUpdatePlan.h"
#include "phar/write/PharEntryEncoder.h"
#include "utils/BlockSpans.h"
#include "utils/OrderedWorkers.h"
#include "utils/Progress.h"

class TPharEncodeQueue {
 public:
  struct TResult {
    size_t Index = 0;
    TkavRef<Tkav7zTempStream> In;   // the entry's bytes
    TkavRef<Tkav7zTempStream> Out;  // their compressed form
    UInt64 Size = 0;
    TPharEncoded Encoded;
    UInt64 SpanOffset = 0;  // of the staging blocks in the queue's memory
    UInt64 SpanSize = 0;
  };
  using TWorkers = Tkav7zOrderedWorkers<TResult>;

  // Entries are written to `out`, whose first byte lies at `outStart` of the staged data;
  // `buffer` serves the copies from the host's streams.
  TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs, const TPharCompression &options,
                   Tkav7zProgress *progress, ISequentialOutStream *out, UInt64 outStart,
                   Byte *buffer, UInt32 bufferSize, TWorkers::TStarter starter = nullptr);
  // Stops the workers; entries still queued are dropped.
  ~TPharEncodeQueue() = default;
  TPharEncodeQueue(const TPharEncodeQueue &) = delete;
  TPharEncodeQueue &operator=(const TPharEncodeQueue &) = delete;

  struct TWritten {
    size_t Index = 0;
    TPharWrittenEntry Entry;
  };

  // Reads all of the entry's bytes from `in` and queues them; `declaredSize` is the size the
  // host declared, `index` the caller's name for the entry in Written().
  void Add(size_t index, UInt64 declaredSize, ISequentialInStream *in);
  // Writes every queued entry.
  void Flush();
  // Where the staged data ends after the entries written so far.
  UInt64 OutEnd() const noexcept { return OutPosition; }
  // The entries written so far, in the order they were written.
  const std::vector<TWritten> &Written() const noexcept { return Done; }

  // What the entries in flight keep in memory at most, for their bytes and compressed form.
  static constexpr UInt64 kBudget = UInt64{112} << 20;
  static constexpr UInt32 kMaxStageBlock = static_cast<UInt32>(kBudget / 16);
  static constexpr UInt32 kMinStageBlock = 0x10000;
  // Entries in flight at most, for the few small allocations each keeps besides its blocks.
  static constexpr size_t kMaxJobs = 1024;

 private:
  // Writes the first entry to finish, waiting for one to be compressed.
  void WriteDone();

  TPharCompressionClass Class;
  Tkav7zProgress *Progress;
  ISequentialOutStream *Out;
  UInt64 OutPosition;
  Byte *Buffer;
  UInt32 BufferSize;
  UInt32 Threads;
  std::vector<TWritten> Done;

  // One encoder per worker; without workers the first serves the calling thread.
  std::vector<std::unique_ptr<TPharEntryEncoder>> Encoders;
  Tkav7zBlockSpans Spans{kBudget};  // outlives the jobs, whose streams work in it
  TWorkers Workers;  // last: its workers use the encoders
};
