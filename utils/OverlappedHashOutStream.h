// A hashing output stream that can also copy a source into itself with the hashing beside
// the transfer: a copy of some megabytes reads and writes each chunk on the calling thread
// while a second thread hashes the chunks the destination has taken already, from the other
// of two buffers. Every byte is hashed once the destination has accepted it, in order, so
// the digest is that of the bytes accepted, as with Write, which hashes on the calling
// thread. The source, the destination and the progress are used on the calling thread only.
// The second thread is started at the first such copy and kept, idle, for the next one
// (under Wine starting a thread costs a round trip to the Wine server), and stopped with the
// stream. Shorter copies, or a system that cannot start a thread or spare the second buffer,
// copy in turn as CopyStreamCount does.
//
// Unlike the open's pass (utils/HashPass.h) the Windows build overlaps too: under Wine
// a 1 GiB 7z u took 0.82x to 0.94x and a 1 GiB 7z a 0.91x of the time in turn, the host's
// writes leaving the wake-ups room.
#pragma once

#include <memory>

#include "utils/AlignedBytes.h"
#include "utils/HashStreams.h"
#include "utils/HashThread.h"
#include "utils/Progress.h"

class Tkav7zOverlappedHashOutStream : public Tkav7zHashSequentialOutStream {
 public:
  // Copies of this many bytes on are hashed beside the transfer.
  static constexpr UInt64 kOverlapMinimum = UInt64{4} << 20;

  // stream must be given.
  Tkav7zOverlappedHashOutStream(IHasher *hasher, ISequentialOutStream *stream);
  ~Tkav7zOverlappedHashOutStream() override;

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
  bool PrepareThread(Byte *buffer, UInt32 bufferSize);
  HRESULT WriteChunk(const Byte *data, UInt32 size, UInt32 &accepted);

  TkavAlignedBytes Second;  // the other buffer of an overlapped copy, kept for the next
  UInt32 SecondSize = 0;
  // The hashing thread, over the caller's buffer it was started with and Second.
  std::unique_ptr<TkavHashThread> Thread;
  Byte *ThreadBuffer = nullptr;
  bool NoThread = false;  // one could not be started: every copy goes in turn
  bool OverlappedCopy = false;
};
