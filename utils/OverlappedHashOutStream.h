// A hashing output stream that can also copy a source into itself with the hashing beside
// the transfer: in the Linux build a copy of some megabytes reads and writes each chunk on
// the calling thread while a second thread hashes the chunks the destination has taken
// already, from the other of two buffers. Every byte is hashed once the destination has
// accepted it, in order, so the digest is that of the bytes accepted, as with Write, which
// hashes on the calling thread. The source, the destination and the progress are used on
// the calling thread only, and the second thread lives only as long as the copy. Shorter
// copies, the Windows build, or a system that cannot start a thread or spare the second
// buffer, copy in turn as CopyStreamCount does.
#pragma once

#include "utils/AlignedBytes.h"
#include "utils/HashStreams.h"
#include "utils/Progress.h"

class Tkav7zOverlappedHashOutStream : public Tkav7zHashSequentialOutStream {
 public:
  // Copies of this many bytes on are hashed beside the transfer (where that is done).
  static constexpr UInt64 kOverlapMinimum = UInt64{4} << 20;

  // stream must be given.
  Tkav7zOverlappedHashOutStream(IHasher *hasher, ISequentialOutStream *stream);

  // As CopyStreamCount into this stream, in chunks of at most bufferSize bytes read into the
  // caller's buffer or a second one of the same size: at most count bytes, a source that ends
  // first also ends with S_OK; copied counts the bytes read and grows before each chunk is
  // written. A chunk the destination takes in part is offered again for the rest; one it
  // takes nothing of, or claims more of than it was offered, ends the copy with E_FAIL.
  // progress, when given, hears of every chunk written, and its answer can stop the copy.
  [[nodiscard]] HRESULT CopyFrom(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                                 ISequentialInStream *source, UInt64 count, UInt64 *copied);

  // Whether a copy was hashed on a second thread.
  bool Overlapped() const { return OverlappedCopy; }

 private:
  HRESULT WriteChunk(const Byte *data, UInt32 size, UInt32 &accepted);

  TkavAlignedBytes Second;  // the other buffer of an overlapped copy, kept for the next
  UInt32 SecondSize = 0;
  bool OverlappedCopy = false;
};
