// One pass over a stream that only hashes it (the signature check of an open). In the Linux
// build a pass of some megabytes hashes on a second thread while the calling thread reads the
// next chunk into the other half of the caller's buffer, so that reading and hashing
// overlap; the stream and the progress are used on the calling thread only. Shorter passes,
// the Windows build, or a system that cannot start a thread, read and hash in turn in chunks
// of the whole buffer. A pass may also show every chunk to an observer on the calling thread,
// which works beside the hashing thread (the CRC-32 of entries, say).
#pragma once

#include "interfaces/Host.h"
#include "utils/Progress.h"

// Sees the chunks of a pass in order, on the calling thread, each once, as the hasher does.
// In an overlapping pass it sees a chunk while the hashing thread hashes it.
class Tkav7zChunkObserver {
 public:
  virtual void Chunk(const Byte *data, UInt32 size) noexcept = 0;

 protected:
  ~Tkav7zChunkObserver() = default;
};

// Whether a pass of count bytes hashes on a second thread.
bool HashPassOverlaps(UInt64 count) noexcept;

// Feeds the next count bytes of source to hasher. Answers S_OK when all were hashed, S_FALSE
// when the source ends first, E_FAIL when it claims more than was asked, or the source's own
// failure. progress, when given, hears of every chunk read; a failing answer stops the pass
// and lands in progressAnswer (S_OK otherwise), the result then being S_OK. The hasher has
// seen only whole chunks, in order, when this returns; nothing else runs on after it. The
// observer, when given, has seen the same chunks.
[[nodiscard]] HRESULT HashStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                                      ISequentialInStream *source, IHasher *hasher, UInt64 count,
                                      HRESULT &progressAnswer,
                                      Tkav7zChunkObserver *observer = nullptr);
