#include "phar/read/PharStreamDigests.h"

#include <algorithm>

#include "phar/format/SignatureKind.h"

TPharStreamDigests::TPharStreamDigests(const Tkav7zCompressCodecsInfo *codecs) {
  for (const TPharSignatureKind &kind : PharSignatureKinds()) {
    const bool known = std::any_of(Hashers.begin(), Hashers.end(),
                                   [&](const THasher &h) { return h.Algorithm == kind.Digest; });
    if (known) continue;
    TkavRef<IHasher> hasher = kind.CreateHasher(codecs);
    if (!hasher) continue;
    hasher->Init();
    Hashers.push_back({kind.Digest, std::move(hasher)});
  }
}

void TPharStreamDigests::Chunk(const Byte *data, UInt32 size) noexcept {
  HashedCount += size;
  if (Stopped) return;
  for (THasher &h : Hashers) h.Hasher->Update(data, size);
}

void TPharStreamDigests::Stop() noexcept {
  Stopped = true;
  Hashers.clear();
}

bool TPharStreamDigests::Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
                                std::vector<Byte> &digest) {
  const TPharSignatureKind *kind = FindSignatureType(type);
  if (kind == nullptr || Stopped || signedSize < HashedCount || signedSize > source.Fetched() ||
      HashedCount < source.TailStart())
    return false;
  for (THasher &h : Hashers) {
    if (h.Algorithm != kind->Digest) continue;
    if (h.Finished) return false;
    h.Finished = true;
    const UInt64 from = HashedCount - source.TailStart();
    h.Hasher->Update(source.Tail().data() + from, static_cast<UInt32>(signedSize - HashedCount));
    digest.assign(h.Hasher->GetDigestSize(), 0);
    h.Hasher->Final(digest.data());
    return true;
  }
  return false;
}
