#include "utils/ReadAheadStream.h"

#include <algorithm>
#include <cstring>
#include <system_error>

Tkav7zReadAheadStream::Tkav7zReadAheadStream(ISequentialInStream *stream, UInt32 ringSize)
    : Stream(stream), RingSize(ringSize == 0 ? kDefaultRingSize : ringSize) {}

Tkav7zReadAheadStream::~Tkav7zReadAheadStream() { Stop(); }

bool Tkav7zReadAheadStream::Start() noexcept {
  std::lock_guard<std::mutex> lock(Mutex);
  if (Thread.joinable() || Stopping || Ended || Failure != kS_OK) return Running;
  try {
    if (!Ring) Ring = MakeAlignedBytes(RingSize);
    Running = true;
    // The thread takes the lock before it looks at anything.
    Thread = std::thread([this] { Run(); });
    return true;
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  Running = false;
  return false;
}

void Tkav7zReadAheadStream::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Taken.notify_all();
  if (Thread.joinable()) Thread.join();
  std::lock_guard<std::mutex> lock(Mutex);
  Running = false;
}

void Tkav7zReadAheadStream::Run() noexcept {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    // A full ring waits until a good part of it is free, not for each byte taken.
    if (Head - Tail == RingSize) {
      ThreadWaits = true;
      Taken.wait(lock, [&] { return Stopping || Head - Tail <= RingSize - RingSize / 4; });
      ThreadWaits = false;
    }
    if (Stopping) break;
    // Into the free bytes up to the ring's end: one read of the stream, its answer whole.
    const UInt32 at = static_cast<UInt32>(Head % RingSize);
    const UInt32 room = static_cast<UInt32>(RingSize - (Head - Tail));
    const UInt32 want = std::min({room, RingSize - at, kReadSize});
    lock.unlock();
    UInt32 got = 0;
    HRESULT hr = Stream->Read(Ring.get() + at, want, &got);
    if (hr == kS_OK && got > want) hr = kE_FAIL;
    lock.lock();
    if (hr != kS_OK) {
      // The bytes before a failure still count; nothing after it can be trusted to follow.
      if (got <= want) Head += got;
      Failure = hr >= 0 ? kE_FAIL : hr;
    } else if (got == 0) {
      Ended = true;
    } else {
      Head += got;
    }
    if (ReaderWants != 0 && (Head - Tail >= ReaderWants || Failure != kS_OK || Ended))
      Filled.notify_one();
    if (Failure != kS_OK || Ended) break;
  }
  Running = false;
  Filled.notify_one();
}

HRESULT Tkav7zReadAheadStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (size == 0) return kS_OK;
  std::unique_lock<std::mutex> lock(Mutex);
  // The reader waits for as much as it asks (up to half the ring), not for each read of the
  // stream: a pipe gives a few dozen kilobytes a time, and a wake-up for each would cost more
  // than the bytes.
  const UInt32 wants = std::min(size, RingSize / 2);
  if (Head - Tail < wants && Running) {
    ReaderWants = wants;
    Filled.wait(lock, [&] { return Head - Tail >= wants || !Running; });
    ReaderWants = 0;
  }
  if (Head == Tail) {
    if (Failure != kS_OK) return Failure;
    if (Ended) return kS_OK;
    // Never started, or stopped: the stream's own bytes follow those taken.
    lock.unlock();
    return Stream->Read(data, size, processed);
  }
  // What lies in the ring, up to its end; the next read takes the rest.
  const UInt32 at = static_cast<UInt32>(Tail % RingSize);
  const UInt32 n = static_cast<UInt32>(std::min<UInt64>({size, Head - Tail, RingSize - at}));
  lock.unlock();
  std::memcpy(data, Ring.get() + at, n);
  lock.lock();
  Tail += n;
  if (ThreadWaits && Head - Tail <= RingSize - RingSize / 4) Taken.notify_one();
  if (processed != nullptr) *processed = n;
  return kS_OK;
}
