#include "utils/OverlappedHashOutStream.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "utils/Errors.h"
#include "utils/HashThread.h"
#include "utils/StreamUtils.h"

namespace {
// The Windows build copies in turn: the only Windows it is measured on is Wine, where a
// thread's wake-up is a round trip to the Wine server.
#if defined(_WIN32)
constexpr bool kOverlap = false;
#else
constexpr bool kOverlap = true;
#endif
}  // namespace

Tkav7zOverlappedHashOutStream::Tkav7zOverlappedHashOutStream(IHasher *hasher,
                                                             ISequentialOutStream *stream)
    : Tkav7zHashSequentialOutStream(hasher, stream) {
  CheckPointer(stream);
}

// One chunk, whole: accepted counts what the destination took.
HRESULT Tkav7zOverlappedHashOutStream::WriteChunk(const Byte *data, UInt32 size,
                                                  UInt32 &accepted) {
  accepted = 0;
  while (accepted < size) {
    UInt32 n = 0;
    const HRESULT hr = Stream->Write(data + accepted, size - accepted, &n);
    if (hr != kS_OK) return hr;
    if (n == 0 || n > size - accepted) return kE_FAIL;
    accepted += n;
  }
  return kS_OK;
}

HRESULT Tkav7zOverlappedHashOutStream::CopyFrom(void *buffer, UInt32 bufferSize,
                                                Tkav7zProgress *progress,
                                                ISequentialInStream *source, UInt64 count,
                                                UInt64 *copied) {
  std::unique_ptr<TkavHashThread> thread;
  if (kOverlap && count >= kOverlapMinimum && buffer != nullptr && bufferSize != 0) {
    try {
      if (SecondSize < bufferSize) {
        Second.reset();
        SecondSize = 0;
        Second = MakeAlignedBytes(bufferSize);
        SecondSize = bufferSize;
      }
      Byte *const slots[TkavHashThread::kSlots] = {static_cast<Byte *>(buffer), Second.get()};
      thread = std::make_unique<TkavHashThread>(Hasher.Get(), slots);
    } catch (const std::exception &) {
    }
  }
  if (!thread) return CopyStreamCount(buffer, bufferSize, progress, source, this, count, copied);
  OverlappedCopy = true;

  if (copied != nullptr) *copied = 0;
  HRESULT result = kS_OK;
  while (count > 0) {
    Byte *const slot = thread->FreeSlot();
    const UInt32 ask = static_cast<UInt32>(std::min<UInt64>(bufferSize, count));
    UInt32 n = 0;
    HRESULT hr = source->Read(slot, ask, &n);
    if (hr != kS_OK) {
      result = hr;
      break;
    }
    if (n == 0) break;
    if (n > ask) {
      result = kE_FAIL;
      break;
    }
    if (copied != nullptr) *copied += n;
    count -= n;
    UInt32 accepted = 0;
    hr = WriteChunk(slot, n, accepted);
    if (accepted > 0) {
      thread->Fill(accepted);
      Size += accepted;
    }
    if (hr != kS_OK) {
      result = hr;
      break;
    }
    if (progress != nullptr) {
      hr = progress->AddCompleted(n);
      if (hr != kS_OK) {
        result = hr;
        break;
      }
    }
  }
  // What the destination took is hashed before the copy returns, however it ended.
  thread->Finish();
  thread.reset();
  return result;
}
