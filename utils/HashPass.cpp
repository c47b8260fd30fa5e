#include "utils/HashPass.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "utils/HashThread.h"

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

}  // namespace

bool HashPassOverlaps(UInt64 count) noexcept { return kOverlap && count >= kOverlapMinimum; }

HRESULT HashStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                        ISequentialInStream *source, IHasher *hasher, UInt64 count,
                        HRESULT &progressAnswer, Tkav7zChunkObserver *observer) {
  progressAnswer = kS_OK;
  Byte *bytes = static_cast<Byte *>(buffer);
  // Two halves of the buffer: one is read into while the other is hashed.
  const UInt32 slotSize = bufferSize / TkavHashThread::kSlots;
  if (!HashPassOverlaps(count) || slotSize == 0)
    return HashInTurn(bytes, bufferSize, progress, source, hasher, count, progressAnswer,
                      observer);
  Byte *const slots[TkavHashThread::kSlots] = {bytes, bytes + slotSize};
  std::unique_ptr<TkavHashThread> thread;
  try {
    thread = std::make_unique<TkavHashThread>(hasher, slots);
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
