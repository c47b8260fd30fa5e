// New entries on their way to the staged entry data when they are to be compressed. The
// calling thread asks the host for each entry's bytes and stages them in a temporary stream
// of their own; encoders on worker threads compress several entries at once, each into
// another temporary stream, and the calling thread writes the entries in the order they
// came, each compressed, or stored when compression would not make it smaller. The host's
// callbacks (its streams, the progress) are only ever used on the calling thread.
//
// Every entry is a job of the ordered worker queue (utils/OrderedWorkers.h), which keeps the
// entries staged and compressed but not yet written within kBudget bytes: an entry's two
// staging blocks come from the queue's memory, sized from the size the host declared (the
// one for the compressed form three quarters of it), at most kMaxStageBlock each, and what
// a larger entry holds beyond them spills to temporary files. With one thread the calling
// thread compresses each entry itself, and the written bytes are the same whatever the
// number of threads.
#pragma once

#include <memory>
#include <vector>

#include "phar/PharEntryEncoder.h"
#include "phar/PharFile.h"
#include "utils/OrderedWorkers.h"
#include "utils/Progress.h"

class TPharEncodeQueue {
 public:
  struct TResult {
    Tkav7zPharFile *Item = nullptr;
    TkavRef<Tkav7zTempStream> In;   // the entry's bytes
    TkavRef<Tkav7zTempStream> Out;  // their compressed form
    UInt64 Size = 0;
    TPharEncoded Encoded;
  };
  using TWorkers = Tkav7zOrderedWorkers<TResult>;

  // Entries are written to `out`; `buffer` serves the copies from the host's streams.
  TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs, const TPharCompression &options,
                   Tkav7zProgress *progress, ISequentialOutStream *out, Byte *buffer,
                   UInt32 bufferSize, TWorkers::TStarter starter = nullptr);
  // Stops the workers; entries still queued are dropped.
  ~TPharEncodeQueue() = default;
  TPharEncodeQueue(const TPharEncodeQueue &) = delete;
  TPharEncodeQueue &operator=(const TPharEncodeQueue &) = delete;

  // Reads all of the entry's bytes from `in` and queues them. The record gets its sizes,
  // CRC and compression flag once it is written; it must stay in place until then.
  void Add(Tkav7zPharFile &item, ISequentialInStream *in);
  // Writes every queued entry.
  void Flush();

  // What the entries in flight keep in memory at most, for their bytes and compressed form:
  // enough for the workers to go on while a large entry at the front is compressed.
  static constexpr UInt64 kBudget = UInt64{112} << 20;
  static constexpr UInt32 kMaxStageBlock = static_cast<UInt32>(kBudget / 16);
  static constexpr UInt32 kMinStageBlock = 0x10000;
  // Entries in flight at most, for the few small allocations each keeps besides its blocks.
  static constexpr size_t kMaxJobs = 1024;

 private:
  // Writes the first queued entry, waiting for it to be compressed.
  void WriteFront();

  TPharCompressionClass Class;
  Tkav7zProgress *Progress;
  ISequentialOutStream *Out;
  Byte *Buffer;
  UInt32 BufferSize;
  UInt32 Threads;

  // One encoder per worker; without workers the first serves the calling thread.
  std::vector<std::unique_ptr<TPharEntryEncoder>> Encoders;
  TWorkers Workers;  // last: its workers use the encoders
};
