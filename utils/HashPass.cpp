#include "utils/HashPass.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Below this a second thread costs more than the overlap gains.
constexpr UInt64 kOverlapMinimum = UInt64{4} << 20;
// The Windows build reads and hashes in turn: the only Windows it is measured on is Wine,
// where every wake-up of a thread is a round trip to the Wine server, and there the overlap
// made a 1 GiB pass 7% slower instead of faster (on Linux it is 12% faster with the file
// cached and 28% from the disk).
#if defined(_WIN32)
constexpr bool kOverlap = false;
#else
constexpr bool kOverlap = true;
#endif
// Two halves of the buffer: one is read into while the other is hashed. More, smaller
// slots only add wake-ups, which cost most on a busy machine.
constexpr UInt32 kSlots = 2;

HRESULT ReadChunk(ISequentialInStream *source, Byte *data, UInt32 want, UInt32 &got) {
  got = 0;
  const HRESULT hr = source->Read(data, want, &got);
  if (hr != kS_OK) return hr;
  if (got > want) return kE_FAIL;
  return got == 0 ? kS_FALSE : kS_OK;
}

HRESULT Report(Tkav7zProgress *progress, UInt32 got, HRESULT &progressAnswer) {
  if (progress != nullptr) progressAnswer = progress->AddCompleted(got);
  return progressAnswer;
}

HRESULT HashInTurn(Byte *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                   ISequentialInStream *source, IHasher *hasher, UInt64 count,
                   HRESULT &progressAnswer, Tkav7zChunkObserver *observer) {
  while (count > 0) {
    UInt32 got = 0;
    const HRESULT hr =
        ReadChunk(source, buffer, static_cast<UInt32>(std::min<UInt64>(bufferSize, count)), got);
    if (hr != kS_OK) return hr;
    hasher->Update(buffer, got);
    if (observer != nullptr) observer->Chunk(buffer, got);
    count -= got;
    if (Report(progress, got, progressAnswer) != kS_OK) break;
  }
  return kS_OK;
}

// The hashing thread: takes filled slots in order, hashes them and hands them back. Its
// destructor stops it after the slot in hand unless Finish ran, and waits for it.
class THashThread {
 public:
  THashThread(IHasher *hasher, Byte *slots, UInt32 slotSize)
      : Hasher(hasher), Slots(slots), SlotSize(slotSize), Thread([this] { Run(); }) {}
  THashThread(const THashThread &) = delete;
  THashThread &operator=(const THashThread &) = delete;

  ~THashThread() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (!Finished) Abandoned = true;
    }
    DataReady.notify_one();
    Thread.join();
  }

  // Waits for a slot the thread is done with.
  Byte *FreeSlot() {
    std::unique_lock<std::mutex> lock(Mutex);
    SlotFree.wait(lock, [this] { return Filled - Hashed < kSlots; });
    return Slots + static_cast<size_t>(Filled % kSlots) * SlotSize;
  }

  // The slot FreeSlot gave holds size bytes now.
  void Fill(UInt32 size) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Sizes[Filled % kSlots] = size;
      ++Filled;
    }
    DataReady.notify_one();
  }

  // No more slots come: the thread hashes what it has and ends.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Finished = true;
    }
    DataReady.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
      DataReady.wait(lock, [this] { return Abandoned || Finished || Hashed < Filled; });
      if (Abandoned || Hashed == Filled) return;
      const UInt64 slot = Hashed % kSlots;
      const UInt32 size = Sizes[slot];
      lock.unlock();
      Hasher->Update(Slots + static_cast<size_t>(slot) * SlotSize, size);
      lock.lock();
      ++Hashed;
      SlotFree.notify_one();
    }
  }

  IHasher *Hasher;
  Byte *Slots;
  UInt32 SlotSize;
  std::mutex Mutex;
  std::condition_variable DataReady;
  std::condition_variable SlotFree;
  UInt32 Sizes[kSlots] = {};
  UInt64 Filled = 0;
  UInt64 Hashed = 0;
  bool Finished = false;
  bool Abandoned = false;
  std::thread Thread;  // last: starts once the rest is set up
};

}  // namespace

bool HashPassOverlaps(UInt64 count) noexcept { return kOverlap && count >= kOverlapMinimum; }

HRESULT HashStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                        ISequentialInStream *source, IHasher *hasher, UInt64 count,
                        HRESULT &progressAnswer, Tkav7zChunkObserver *observer) {
  progressAnswer = kS_OK;
  Byte *bytes = static_cast<Byte *>(buffer);
  const UInt32 slotSize = bufferSize / kSlots;
  if (!HashPassOverlaps(count) || slotSize == 0)
    return HashInTurn(bytes, bufferSize, progress, source, hasher, count, progressAnswer,
                      observer);
  std::unique_ptr<THashThread> thread;
  try {
    thread = std::make_unique<THashThread>(hasher, bytes, slotSize);
  } catch (const std::exception &) {
    return HashInTurn(bytes, bufferSize, progress, source, hasher, count, progressAnswer,
                      observer);
  }
  while (count > 0) {
    Byte *slot = thread->FreeSlot();
    UInt32 got = 0;
    const HRESULT hr =
        ReadChunk(source, slot, static_cast<UInt32>(std::min<UInt64>(slotSize, count)), got);
    if (hr != kS_OK) return hr;
    thread->Fill(got);
    // The hashing thread only reads the slot too, and FreeSlot hands it out again only once
    // both are done with it.
    if (observer != nullptr) observer->Chunk(slot, got);
    count -= got;
    if (Report(progress, got, progressAnswer) != kS_OK) break;
  }
  thread->Finish();
  return kS_OK;
}
