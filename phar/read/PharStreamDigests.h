// The digests of an archive read in one pass from a stream that only goes forward. Its
// signature type stands in the trailer at its very end, so every digest a signature can be
// made of is computed as the bytes pass (one hasher per digest algorithm of the signature
// table, the OpenSSL kinds sharing theirs with the digest kinds), over everything but the
// kept tail of the forward source; once the stream has ended, the digest of the one type the
// trailer names is finished over the tail's bytes in front of the signature, and the others
// are dropped where they are.
//
// Each hasher runs on a thread of its own, all of them over the same copy of each piece (a
// ring of slots, one filled while the others are hashed), so that the pass costs the slowest
// digest's time beside the reading and not the sum of all. A hasher slower than the stream
// (MD5 is some half of SHA-256's speed) does not hold it up: a thread of its own writes the
// pieces that a hasher has not hashed yet to a temporary file (platform/TempFile.h, removed
// when closed), so that their slots can be filled again once the others are done with them;
// the slow hasher reads them back in its turn. The file is a ring of at most kSpillLimit
// bytes (and half of what the disk has free), a piece written over one that every hasher has
// hashed: when the slow hasher is that
// far behind, or the file cannot be made or written, the reading waits for it as it would
// without. Once the trailer names the type, the other hashers end where they are.
// Without threads they hash in turn on the caller's.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "platform/Digest.h"
#include "platform/TempFile.h"
#include "utils/AlignedBytes.h"
#include "utils/ForwardSource.h"
#include "utils/HashPass.h"
#include "utils/InterfacedObject.h"

class TPharStreamDigests final : public Tkav7zChunkObserver {
 public:
  struct TGivenHasher {
    platform::DigestAlgorithm Algorithm;
    TkavRef<IHasher> Hasher;
  };
  static constexpr UInt32 kSlots = 16;
  static constexpr UInt32 kSlotSize = 0x100000;
  static constexpr UInt64 kSpillLimit = UInt64{512} << 20;

  explicit TPharStreamDigests(const Tkav7zCompressCodecsInfo *codecs);
  // These hashers (initialised), with at most `spillLimit` bytes on the temporary file.
  TPharStreamDigests(std::vector<TGivenHasher> hashers, UInt64 spillLimit);
  ~TPharStreamDigests();
  TPharStreamDigests(const TPharStreamDigests &) = delete;
  TPharStreamDigests &operator=(const TPharStreamDigests &) = delete;

  void Chunk(const Byte *data, UInt32 size) noexcept override;
  // No digest is wanted any more (an unsigned archive): the bytes pass unhashed.
  void Stop() noexcept;
  // The digest of the signature type `type` over the stream's first `signedSize` bytes, the
  // ones after what passed taken from the source's kept tail. False when the type has no
  // hasher, the bytes are not all there (more of them passed than are signed, or the stream
  // ended first), or the digest of that algorithm was asked for before. A failure to read
  // back what went to the temporary file is raised (EOSError).
  bool Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
              std::vector<Byte> &digest);

  // The bytes written to the temporary file so far (the file itself holds at most the limit).
  UInt64 SpilledBytes() noexcept {
    std::lock_guard<std::mutex> lock(Mutex);
    return SpillSize;
  }

 private:
  struct THasher {
    platform::DigestAlgorithm Algorithm;
    TkavRef<IHasher> Hasher;
    bool Finished = false;
    bool Quit = false;    // its digest is not wanted: it ends where it is
    bool InSlot = false;  // hashing the piece Done from its slot, on its thread
    UInt64 Done = 0;      // pieces hashed, on its thread
    TkavAlignedBytes Buffer;  // for the pieces read back from the temporary file
    std::exception_ptr Failure;
  };
  struct TSpilled {
    UInt64 Piece;
    UInt64 Offset;
    UInt32 Size;
  };

  void StartThreads();
  void Run(size_t index);
  // The thread that writes pieces to the temporary file, in order.
  void RunSpill();
  // Writes a piece; false when the file cannot be made or written. The lock is not held.
  bool WriteSpilled(UInt32 slot, UInt64 offset, UInt32 size) noexcept;
  // Hashes piece `piece` from the temporary file; the lock is not held.
  void HashSpilled(THasher &h, const TSpilled &spilled);
  // Waits until the slot of piece Posted is free to fill: its old piece hashed by every
  // hasher that is still wanted, or past the spill thread and no hasher reading it from the
  // slot.
  void FreeSlot(std::unique_lock<std::mutex> &lock);
  const TSpilled *FindSpilled(UInt64 piece) const noexcept;
  // Hands the slot being filled to the threads.
  void Post() noexcept;
  // Ends the threads: the wanted hashers once they have hashed every piece.
  void Join() noexcept;
  void QuitAll() noexcept;

  std::vector<THasher> Hashers;
  UInt64 HashedCount = 0;
  bool Stopped = false;

  TkavAlignedBytes SlotMemory;
  UInt32 SlotSizes[kSlots] = {};
  UInt64 SlotPieces[kSlots] = {};  // the piece each slot holds, or is being filled with
  UInt64 Posted = 0;  // pieces filled
  UInt32 FillSize = 0;  // bytes in the slot being filled (Posted % kSlots), on the caller's thread
  bool Ending = false;
  std::mutex Mutex;
  std::condition_variable Filled;
  std::condition_variable Hashed;
  std::vector<std::thread> Threads;

  // The temporary file, written by the spill thread and read by the hashers' under its own
  // lock. Under Mutex: Spilled, in the order of the pieces; SpillNext, the first piece the
  // spill thread has not passed (every piece before it is on the file, or was hashed by every
  // hasher still wanted when it came to it); SpillWriting, the piece it is writing.
  UInt64 SpillLimit;
  UInt64 SpillSize = 0;
  UInt64 SpillNext = 0;
  bool SpillWriting = false;
  bool SpillStop = false;
  std::thread SpillThread;
  std::vector<TSpilled> Spilled;
  std::mutex SpillLock;
  platform::TempFile SpillFile;
};
