// New entries on their way to the staged entry data when they are to be compressed. The
// calling thread asks the host for each entry's bytes and stages them in a temporary stream
// of their own; encoders on worker threads compress several entries at once, each into
// another temporary stream, and the calling thread writes the entries in the order they
// came, each compressed, or stored when compression would not make it smaller. The host's
// callbacks (its streams, the progress) are only ever used on the calling thread.
//
// Memory stays bounded: a fixed number of entries is in flight, and each keeps at most one
// block of its bytes and one of their compressed form in memory; the rest of a larger entry
// spills to temporary files. With one thread the calling thread compresses each entry itself,
// and the written bytes are the same whatever the number of threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "phar/PharEntryEncoder.h"
#include "phar/PharFile.h"
#include "utils/Progress.h"

class TPharEncodeQueue {
 public:
  // Entries are written to `out`; `buffer` serves the copies from the host's streams.
  TPharEncodeQueue(const Tkav7zCompressCodecsInfo &codecs, const TPharCompression &options,
                   Tkav7zProgress *progress, ISequentialOutStream *out, Byte *buffer,
                   UInt32 bufferSize);
  // Stops the workers; entries still queued are dropped.
  ~TPharEncodeQueue();
  TPharEncodeQueue(const TPharEncodeQueue &) = delete;
  TPharEncodeQueue &operator=(const TPharEncodeQueue &) = delete;

  // Reads all of the entry's bytes from `in` and queues them. The record gets its sizes,
  // CRC and compression flag once it is written; it must stay in place until then.
  void Add(Tkav7zPharFile &item, ISequentialInStream *in);
  // Writes every queued entry.
  void Flush();

  // What each entry in flight keeps in memory, for its bytes and for their compressed form.
  static constexpr UInt32 kStageBlockSize = 0x80000;
  // Entries in flight at most, twice the workers: their blocks stay within 32 MiB, and a
  // slow entry at the front does not leave the workers idle behind it.
  static constexpr size_t kMaxInFlight = 32;

 private:
  struct TJob {
    Tkav7zPharFile *Item = nullptr;
    TkavRef<Tkav7zTempStream> In;
    TkavRef<Tkav7zTempStream> Out;
    UInt64 Size = 0;
    TPharEncoded Encoded;
    HRESULT Result = kS_OK;
    bool Done = false;
  };

  void StartWorkers(const Tkav7zCompressCodecsInfo &codecs, const TPharCompression &options,
                    UInt32 count);
  void StopWorkers() noexcept;
  void Work(TPharEntryEncoder &encoder) noexcept;
  static void Encode(TJob &job, TPharEntryEncoder &encoder) noexcept;
  // Writes the first queued entry once it is compressed; waits for it unless `wait` is false.
  bool WriteFront(bool wait);
  TkavRef<Tkav7zTempStream> TakeStream();
  void GiveBack(TkavRef<Tkav7zTempStream> &stream);

  TPharCompressionClass Class;
  Tkav7zProgress *Progress;
  ISequentialOutStream *Out;
  Byte *Buffer;
  UInt32 BufferSize;
  size_t MaxInFlight = 1;

  // One encoder per worker; without workers the first serves the calling thread.
  std::vector<std::unique_ptr<TPharEntryEncoder>> Encoders;
  std::vector<std::thread> Workers;
  std::mutex Lock;
  std::condition_variable WorkReady;
  std::condition_variable JobDone;
  bool Stopping = false;
  std::deque<TJob *> Waiting;  // queued for a worker, under Lock

  // The calling thread's: every entry not yet written, in order, and streams for reuse.
  std::deque<std::unique_ptr<TJob>> Jobs;
  std::vector<TkavRef<Tkav7zTempStream>> FreeStreams;
};
