// An archive read from a stream that only goes forward (standard input, a pipe): reads at an
// offset are served as long as they do not go back. The bytes an open has read ahead of what
// it used can be handed back (PutBack) and are read again from memory; the last bytes of the
// stream stay in memory too (the kept tail), so that what lies at the end of an archive, its
// signature, can be read once the stream has ended, and so do its first bytes (the kept
// head), where an archive has the part it reads first and uses last (a PHAR's stub). Each byte the host's stream gives is shown
// once, in order, to an observer when it leaves the kept tail, and the tail's bytes remain to
// be read when the stream ends: a digest over all but the last bytes of the stream can be
// computed as it passes. Not locked: the archive source that holds it is.
#pragma once

#include <vector>

#include "interfaces/Host.h"
#include "utils/HashPass.h"
#include "utils/InterfacedObject.h"
#include "utils/ReadAheadStream.h"

class Tkav7zForwardSource {
 public:
  Tkav7zForwardSource(ISequentialInStream *stream, UInt32 headSize, UInt32 tailSize);

  void SetObserver(Tkav7zChunkObserver *observer) noexcept { Observer = observer; }
  // From here on the stream is read ahead on a thread of its own (utils/ReadAheadStream.h),
  // for a reader that goes on to its end; nothing changes for the reader. Without a thread
  // it is read as before.
  void ReadAhead();

  // Reads `size` bytes at `offset`, as ReadFull does; bytes between the position and the
  // offset are read and dropped. E_NOTIMPL for an offset before the position, unless what is
  // asked for lies in the kept head or tail.
  [[nodiscard]] HRESULT ReadAt(UInt64 offset, void *data, UInt32 size, UInt32 *processed);
  // Hands back bytes at `offset` that a reader took but did not use: they must be the bytes
  // there, already read from the stream. The next reads start at `offset`.
  void PutBack(UInt64 offset, const Byte *data, UInt32 size);
  // Reads and drops the rest of the stream; S_OK once it has ended.
  [[nodiscard]] HRESULT Drain();
  bool Ended() const noexcept { return StreamEnded; }
  // The bytes the stream has given so far (all of them once it has ended).
  UInt64 Fetched() const noexcept { return FetchedCount; }
  // The kept tail: the last bytes the stream gave, which the observer has not seen, from
  // offset TailStart() on.
  const std::vector<Byte> &Tail() const noexcept { return KeptTail; }
  UInt64 TailStart() const noexcept { return FetchedCount - KeptTail.size(); }
  // Whether the first `size` bytes of the stream are still at hand.
  bool Kept(UInt64 size) const noexcept { return size <= HeadSize; }

 private:
  // Reads up to `size` bytes from the stream into `data`, as many as it gives before it ends.
  HRESULT Fetch(Byte *data, UInt32 size, UInt32 &got);
  void Keep(const Byte *data, UInt32 size);
  HRESULT Skip(UInt64 count);

  TkavRef<ISequentialInStream> Stream;
  TkavRef<Tkav7zReadAheadStream> Ahead;
  Tkav7zChunkObserver *Observer = nullptr;
  UInt32 HeadSize;
  UInt32 TailSize;
  std::vector<Byte> KeptHead;
  std::vector<Byte> KeptTail;
  // Bytes handed back, which lie at Position on.
  std::vector<Byte> Pending;
  size_t PendingUsed = 0;
  UInt64 Position = 0;
  UInt64 FetchedCount = 0;
  bool StreamEnded = false;
  HRESULT Failure = kS_OK;
};
