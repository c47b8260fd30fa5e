#include "phar/read/PharStreamDigests.h"

#include <algorithm>
#include <cstring>
#include <system_error>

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
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    SlotMemory = MakeAlignedBytes(size_t{kSlots} * kSlotSize);
    for (size_t i = 0; i < Hashers.size(); ++i) Threads.emplace_back([this, i] { Run(i); });
  } catch (const std::system_error &) {
    // Whatever threads started hash beside the others' in turn: none then.
    Join();
  }
}

TPharStreamDigests::~TPharStreamDigests() { Join(); }

void TPharStreamDigests::Run(size_t index) {
  THasher &h = Hashers[index];
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Filled.wait(lock, [&] { return h.Done < Posted || Ending; });
    if (h.Done == Posted) return;
    const UInt32 slot = static_cast<UInt32>(h.Done % kSlots);
    const UInt32 size = SlotSizes[slot];
    lock.unlock();
    h.Hasher->Update(SlotMemory.get() + size_t{slot} * kSlotSize, size);
    lock.lock();
    ++h.Done;
    Hashed.notify_all();
  }
}

void TPharStreamDigests::Join() noexcept {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Ending = true;
  }
  Filled.notify_all();
  for (std::thread &t : Threads) t.join();
  Threads.clear();
}

// Bytes gather in the slot being filled, which goes to the threads once it is full (or the
// digests are finished): small chunks cost no wake-up each.
void TPharStreamDigests::Chunk(const Byte *data, UInt32 size) noexcept {
  HashedCount += size;
  if (Stopped) return;
  if (Threads.empty()) {
    for (THasher &h : Hashers) h.Hasher->Update(data, size);
    return;
  }
  while (size > 0) {
    const UInt32 slot = static_cast<UInt32>(Posted % kSlots);
    if (FillSize == 0) {
      // The slot is free once every thread has hashed the piece it held before.
      std::unique_lock<std::mutex> lock(Mutex);
      Hashed.wait(lock, [&] {
        return std::all_of(Hashers.begin(), Hashers.end(),
                           [&](const THasher &h) { return h.Done + kSlots > Posted; });
      });
    }
    const UInt32 piece = std::min(size, kSlotSize - FillSize);
    std::memcpy(SlotMemory.get() + size_t{slot} * kSlotSize + FillSize, data, piece);
    FillSize += piece;
    data += piece;
    size -= piece;
    if (FillSize == kSlotSize) Post();
  }
}

void TPharStreamDigests::Post() noexcept {
  if (FillSize == 0) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    SlotSizes[Posted % kSlots] = FillSize;
    ++Posted;
  }
  FillSize = 0;
  Filled.notify_all();
}

void TPharStreamDigests::Stop() noexcept {
  Join();
  Stopped = true;
  Hashers.clear();
}

bool TPharStreamDigests::Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
                                std::vector<Byte> &digest) {
  const TPharSignatureKind *kind = FindSignatureType(type);
  if (kind == nullptr || Stopped || signedSize < HashedCount || signedSize > source.Fetched() ||
      HashedCount < source.TailStart())
    return false;
  // The hashers are the caller's again once their threads have hashed all and ended.
  Post();
  Join();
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
