// The digests of an archive read in one pass from a stream that only goes forward. Its
// signature type stands in the trailer at its very end, so every digest a signature can be
// made of is computed as the bytes pass (one hasher per digest algorithm of the signature
// table, the OpenSSL kinds sharing theirs with the digest kinds), over everything but the
// kept tail of the forward source; once the stream has ended, the digest of the one type the
// trailer names is finished over the tail's bytes in front of the signature.
//
// Each hasher runs on a thread of its own, all of them over the same copy of each chunk (two
// slots, one filled while the other is hashed), so that the pass costs the slowest digest's
// time beside the reading and not the sum of all; without threads they hash in turn on the
// caller's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "platform/Digest.h"
#include "utils/AlignedBytes.h"
#include "utils/ForwardSource.h"
#include "utils/HashPass.h"
#include "utils/InterfacedObject.h"

class TPharStreamDigests final : public Tkav7zChunkObserver {
 public:
  explicit TPharStreamDigests(const Tkav7zCompressCodecsInfo *codecs);
  ~TPharStreamDigests();
  TPharStreamDigests(const TPharStreamDigests &) = delete;
  TPharStreamDigests &operator=(const TPharStreamDigests &) = delete;

  void Chunk(const Byte *data, UInt32 size) noexcept override;
  // No digest is wanted any more (an unsigned archive): the bytes pass unhashed.
  void Stop() noexcept;
  // The digest of the signature type `type` over the stream's first `signedSize` bytes, the
  // ones after what passed taken from the source's kept tail. False when the type has no
  // hasher, the bytes are not all there (more of them passed than are signed, or the stream
  // ended first), or the digest of that algorithm was asked for before.
  bool Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
              std::vector<Byte> &digest);

 private:
  struct THasher {
    platform::DigestAlgorithm Algorithm;
    TkavRef<IHasher> Hasher;
    bool Finished = false;
    UInt64 Done = 0;  // pieces hashed, on its thread
  };
  static constexpr UInt32 kSlots = 2;
  static constexpr UInt32 kSlotSize = 0x100000;

  void Run(size_t index);
  // Hands the slot being filled to the threads.
  void Post() noexcept;
  // Waits until every thread has hashed every piece, then ends the threads.
  void Join() noexcept;

  std::vector<THasher> Hashers;
  UInt64 HashedCount = 0;
  bool Stopped = false;

  TkavAlignedBytes SlotMemory;
  UInt32 SlotSizes[kSlots] = {};
  UInt64 Posted = 0;  // pieces filled
  UInt32 FillSize = 0;  // bytes in the slot being filled (Posted % kSlots), on the caller's thread
  bool Ending = false;
  std::mutex Mutex;
  std::condition_variable Filled;
  std::condition_variable Hashed;
  std::vector<std::thread> Threads;
};
