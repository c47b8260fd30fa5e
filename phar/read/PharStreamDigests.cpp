#include "phar/read/PharStreamDigests.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "phar/format/SignatureKind.h"
#include "platform/OSError.h"

TPharStreamDigests::TPharStreamDigests(const Tkav7zCompressCodecsInfo *codecs)
    : SpillLimit(kSpillLimit) {
  for (const TPharSignatureKind &kind : PharSignatureKinds()) {
    const bool known = std::any_of(Hashers.begin(), Hashers.end(),
                                   [&](const THasher &h) { return h.Algorithm == kind.Digest; });
    if (known) continue;
    TkavRef<IHasher> hasher = kind.CreateHasher(codecs);
    if (!hasher) continue;
    hasher->Init();
    THasher h;
    h.Algorithm = kind.Digest;
    h.Hasher = std::move(hasher);
    Hashers.push_back(std::move(h));
  }
  StartThreads();
}

TPharStreamDigests::TPharStreamDigests(std::vector<TGivenHasher> hashers, UInt64 spillLimit)
    : SpillLimit(spillLimit) {
  for (TGivenHasher &given : hashers) {
    THasher h;
    h.Algorithm = given.Algorithm;
    h.Hasher = std::move(given.Hasher);
    Hashers.push_back(std::move(h));
  }
  StartThreads();
}

TPharStreamDigests::~TPharStreamDigests() {
  QuitAll();
  Join();
}

void TPharStreamDigests::StartThreads() {
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    SlotMemory = MakeAlignedBytes(size_t{kSlots} * kSlotSize);
    for (size_t i = 0; i < Hashers.size(); ++i) Threads.emplace_back([this, i] { Run(i); });
    // One hasher cannot fall behind the others.
    if (Hashers.size() > 1) SpillThread = std::thread([this] { RunSpill(); });
  } catch (const std::system_error &) {
    // Whatever threads started hash beside the others' in turn: none then.
    Join();
  }
}

void TPharStreamDigests::Run(size_t index) {
  THasher &h = Hashers[index];
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Filled.wait(lock, [&] { return h.Quit || h.Done < Posted || Ending; });
    if (h.Quit || h.Done == Posted) return;
    const UInt64 piece = h.Done;
    const UInt32 slot = static_cast<UInt32>(piece % kSlots);
    // A hasher half a ring behind takes what is already on the file from there: hashing
    // from the slot, it would hold up the filling of the slot whenever it came to it just as
    // the slot was wanted again.
    const TSpilled *spilled = FindSpilled(piece);
    const bool recent = piece + kSlots / 2 > Posted;
    if (SlotPieces[slot] == piece && (recent || spilled == nullptr)) {
      h.InSlot = true;
      const UInt32 size = SlotSizes[slot];
      lock.unlock();
      h.Hasher->Update(SlotMemory.get() + size_t{slot} * kSlotSize, size);
      lock.lock();
      h.InSlot = false;
    } else {
      // On the file, and perhaps no longer in its slot.
      const TSpilled copy = *spilled;
      lock.unlock();
      HashSpilled(h, copy);
      lock.lock();
      if (h.Failure) {
        h.Quit = true;
        Hashed.notify_all();
        return;
      }
    }
    ++h.Done;
    Hashed.notify_all();
  }
}

void TPharStreamDigests::HashSpilled(THasher &h, const TSpilled &spilled) {
  try {
    if (!h.Buffer) h.Buffer = MakeAlignedBytes(kSlotSize);
    UInt32 got = 0;
    {
      std::lock_guard<std::mutex> file(SpillLock);
      got = SpillFile.ReadAt(spilled.Offset, h.Buffer.get(), spilled.Size);
    }
    // The file holds what was written to it: less is a fault of the system's.
    if (got != spilled.Size) throw EOleSysError(kE_FAIL);
    h.Hasher->Update(h.Buffer.get(), spilled.Size);
  } catch (...) {
    h.Failure = std::current_exception();
  }
}

const TPharStreamDigests::TSpilled *TPharStreamDigests::FindSpilled(UInt64 piece) const noexcept {
  const auto at = std::lower_bound(Spilled.begin(), Spilled.end(), piece,
                                   [](const TSpilled &s, UInt64 p) { return s.Piece < p; });
  return at != Spilled.end() && at->Piece == piece ? &*at : nullptr;
}

bool TPharStreamDigests::WriteSpilled(UInt32 slot, UInt64 offset, UInt32 size) noexcept {
  try {
    std::lock_guard<std::mutex> file(SpillLock);
    if (!SpillFile.IsOpen()) SpillFile.Create();
    return SpillFile.WriteAt(offset, SlotMemory.get() + size_t{slot} * kSlotSize, size) == size;
  } catch (const EOSError &) {
  } catch (const std::bad_alloc &) {
  }
  return false;
}

// The file is a ring of whole pieces too: a piece takes the place of the one FilePieces before
// it once every hasher still wanted has hashed that, and until then the spill thread waits
// (and with it, once its slots are full, the reading).
void TPharStreamDigests::RunSpill() {
  // Never more than half of what the disk has free.
  const UInt64 filePieces = std::min(SpillLimit, platform::TempSpaceFree() / 2) / kSlotSize;
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Filled.wait(lock, [&] { return SpillStop || Ending || SpillNext < Posted; });
    if (SpillStop || Ending) return;
    const UInt64 piece = SpillNext;
    const UInt32 slot = static_cast<UInt32>(piece % kSlots);
    auto behind = [&](UInt64 p) {
      return std::any_of(Hashers.begin(), Hashers.end(),
                         [&](const THasher &h) { return !h.Quit && h.Done <= p; });
    };
    if (behind(piece)) {
      if (filePieces == 0) break;
      if (piece >= filePieces) {
        Hashed.wait(lock, [&] { return SpillStop || Ending || !behind(piece - filePieces); });
        if (SpillStop || Ending) return;
      }
      const UInt32 size = SlotSizes[slot];
      const UInt64 offset = (piece % filePieces) * kSlotSize;
      SpillWriting = true;
      lock.unlock();
      bool written = WriteSpilled(slot, offset, size);
      lock.lock();
      SpillWriting = false;
      if (written) {
        try {
          Spilled.push_back({piece, offset, size});
          SpillSize += size;
        } catch (const std::bad_alloc &) {
          written = false;
        }
      }
      if (!written) break;
    }
    ++SpillNext;
    Hashed.notify_all();
  }
  // No file allowed, a full disk or no room for the list: from here on the reading waits for
  // the slowest hasher (SpillNext stays where it is), as it does without a file.
  Hashed.notify_all();
}

void TPharStreamDigests::FreeSlot(std::unique_lock<std::mutex> &lock) {
  const UInt32 slot = static_cast<UInt32>(Posted % kSlots);
  if (Posted >= kSlots) {
    const UInt64 old = Posted - kSlots;
    Hashed.wait(lock, [&] {
      const bool passed = old < SpillNext;
      if (SpillWriting && SpillNext == old) return false;
      return std::all_of(Hashers.begin(), Hashers.end(), [&](const THasher &h) {
        return h.Quit || h.Done > old || (passed && !(h.InSlot && h.Done == old));
      });
    });
  }
  SlotPieces[slot] = Posted;
}

void TPharStreamDigests::QuitAll() noexcept {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    for (THasher &h : Hashers) h.Quit = true;
    SpillStop = true;
  }
  Filled.notify_all();
}

void TPharStreamDigests::Join() noexcept {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Ending = true;
  }
  Filled.notify_all();
  for (std::thread &t : Threads) t.join();
  Threads.clear();
  if (SpillThread.joinable()) SpillThread.join();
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
    if (FillSize == 0) {
      std::unique_lock<std::mutex> lock(Mutex);
      FreeSlot(lock);
    }
    const UInt32 slot = static_cast<UInt32>(Posted % kSlots);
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
  QuitAll();
  Join();
  Stopped = true;
  Hashers.clear();
  SpillFile.Close();
}

bool TPharStreamDigests::Finish(UInt32 type, UInt64 signedSize, const Tkav7zForwardSource &source,
                                std::vector<Byte> &digest) {
  const TPharSignatureKind *kind = FindSignatureType(type);
  if (kind == nullptr || Stopped || signedSize < HashedCount || signedSize > source.Fetched() ||
      HashedCount < source.TailStart())
    return false;
  // The hashers are the caller's again once their threads have ended: the one of this type
  // after it has hashed every piece, the others where they are.
  Post();
  {
    std::lock_guard<std::mutex> lock(Mutex);
    for (THasher &h : Hashers)
      if (h.Algorithm != kind->Digest) h.Quit = true;
    // No slot is filled again: what the hasher has not hashed is in its slot or on the file.
    SpillStop = true;
  }
  Join();
  SpillFile.Close();
  for (THasher &h : Hashers) {
    if (h.Algorithm != kind->Digest) continue;
    if (h.Failure) std::rethrow_exception(h.Failure);
    if (h.Finished || h.Quit || h.Done != Posted) return false;
    h.Finished = true;
    const UInt64 from = HashedCount - source.TailStart();
    h.Hasher->Update(source.Tail().data() + from, static_cast<UInt32>(signedSize - HashedCount));
    digest.assign(h.Hasher->GetDigestSize(), 0);
    h.Hasher->Final(digest.data());
    return true;
  }
  return false;
}
