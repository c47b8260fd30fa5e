// The digests of an archive read in one pass from a stream that only goes forward. Its
// signature type stands in the trailer at its very end, so every digest a signature can be
// made of is computed as the bytes pass (one hasher per digest algorithm of the signature
// table, the OpenSSL kinds sharing theirs with the digest kinds), over everything but the
// kept tail of the forward source; once the stream has ended, the digest of the one type the
// trailer names is finished over the tail's bytes in front of the signature.
#pragma once

#include <vector>

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "platform/Digest.h"
#include "utils/ForwardSource.h"
#include "utils/HashPass.h"
#include "utils/InterfacedObject.h"

class TPharStreamDigests final : public Tkav7zChunkObserver {
 public:
  explicit TPharStreamDigests(const Tkav7zCompressCodecsInfo *codecs);

  void Chunk(const Byte *data, UInt32 size) noexcept override;
  // No digest is wanted any more (an unsigned archive): the bytes pass unhashed.
  void Stop() noexcept;
  // The digest of the signature type `type` over the stream's first `signedSize` bytes, the
  // ones after what passed taken from the source's kept tail. False when the type has no
  // hasher, the bytes are not all there (more of them passed than are signed, or the stream
  // ended first), or the digest of that algorithm was asked for before.
  bool Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
              std::vector<Byte> &digest);
  // Bytes every running hasher has seen.
  UInt64 Hashed() const noexcept { return HashedCount; }

 private:
  struct THasher {
    platform::DigestAlgorithm Algorithm;
    TkavRef<IHasher> Hasher;
    bool Finished = false;
  };
  std::vector<THasher> Hashers;
  UInt64 HashedCount = 0;
  bool Stopped = false;
};
