/*
 * Copies a source into the stream in chunks that alternate between two buffers, so one can be
 * hashed while the other is read and written. CopyFrom has PrepareThread bind a hashing thread to
 * both buffers, queues each chunk after WriteChunk, and drains the hashing on the way out.
 */
#include "utils/OverlappedHashOutStream.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "utils/Errors.h"
#include "utils/StreamUtils.h"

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
    // Bytes that a failing Write reports are not counted, so they are neither hashed nor added to
    // Size.
    if (hr != kS_OK) return hr;
    if (n == 0 || n > size - accepted) return kE_FAIL;
    accepted += n;
  }
  return kS_OK;
}

Tkav7zOverlappedHashOutStream::~Tkav7zOverlappedHashOutStream() = default;

bool Tkav7zOverlappedHashOutStream::PrepareThread(Byte *buffer, UInt32 bufferSize) {
  // The thread keeps the slots it was built with, so it serves again only for the same caller's
  // buffer, at the same or a smaller size.
  if (Thread && ThreadBuffer == buffer && SecondSize >= bufferSize) return true;
  if (NoThread) return false;
  // The old thread goes first, because one of its slots is Second, which may be replaced below.
  Thread.reset();
  ThreadBuffer = nullptr;
  try {
    if (SecondSize < bufferSize) {
      Second.reset();
      SecondSize = 0;
      Second = MakeAlignedBytes(bufferSize);
      SecondSize = bufferSize;
    }
    Byte *const slots[TkavHashThread::kSlots] = {buffer, Second.get()};
    Thread = std::make_unique<TkavHashThread>(Hasher.Get(), slots);
  } catch (const std::exception &) {
    NoThread = true;
    return false;
  }
  ThreadBuffer = buffer;
  return true;
}

HRESULT Tkav7zOverlappedHashOutStream::CopyFrom(void *buffer, UInt32 bufferSize,
                                                Tkav7zProgress *progress,
                                                ISequentialInStream *source, UInt64 count,
                                                UInt64 *copied) {
  if (count < kOverlapMinimum || buffer == nullptr || bufferSize == 0 ||
      !PrepareThread(static_cast<Byte *>(buffer), bufferSize))
    return CopyStreamCount(buffer, bufferSize, progress, source, this, count, copied);
  OverlappedCopy = true;
  TkavHashThread *const thread = Thread.get();

  if (copied != nullptr) *copied = 0;
  HRESULT result = kS_OK;
  while (count > 0) {
    Byte *const slot = thread->FreeSlot();
    // With 5 MiB left and a 2 MiB buffer the asks are 2, 2 and 1 MiB, so no read asks for more
    // than count still allows.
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
    // Runs even when the write failed: if 60 of 100 bytes were taken, 60 are hashed and added to
    // Size, while copied has grown by 100.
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
  thread->Drain();
  return result;
}
