// New entries on their way to the staged entry data when they are to be compressed. The
// calling thread asks the host for each entry's bytes and stages them in a temporary stream
// of their own; an encoder compresses them into another, and the entries are written in the
// order they came, each compressed, or stored when compression would not make it smaller.
// The host's callbacks (its streams, the progress) are only ever used on the calling thread.
#pragma once

#include <deque>
#include <memory>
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
  ~TPharEncodeQueue();
  TPharEncodeQueue(const TPharEncodeQueue &) = delete;
  TPharEncodeQueue &operator=(const TPharEncodeQueue &) = delete;

  // Reads all of the entry's bytes from `in` and queues them. The record gets its sizes,
  // CRC and compression flag once it is written; it must stay in place until then.
  void Add(Tkav7zPharFile &item, ISequentialInStream *in);
  // Writes every queued entry.
  void Flush();

  // What each entry keeps in memory, for its bytes and for their compressed form.
  static constexpr UInt32 kStageBlockSize = 0x80000;

 private:
  struct TJob {
    Tkav7zPharFile *Item = nullptr;
    TkavRef<Tkav7zTempStream> In;
    TkavRef<Tkav7zTempStream> Out;
    UInt64 Size = 0;
    TPharEncoded Encoded;
    HRESULT Result = kS_OK;
  };

  void Encode(TJob &job, TPharEntryEncoder &encoder) noexcept;
  void WriteFront();
  TkavRef<Tkav7zTempStream> TakeStream();
  void GiveBack(TkavRef<Tkav7zTempStream> &stream);

  TPharCompressionClass Class;
  Tkav7zProgress *Progress;
  ISequentialOutStream *Out;
  Byte *Buffer;
  UInt32 BufferSize;
  std::unique_ptr<TPharEntryEncoder> Encoder;
  std::deque<std::unique_ptr<TJob>> Jobs;
  std::vector<TkavRef<Tkav7zTempStream>> FreeStreams;
};
