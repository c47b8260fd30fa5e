/*
 * Gives offset reads over a stream that only goes forward. ReadAt serves Pending first and then
 * Fetch, skips to reach a later offset, and goes back only into the kept head and tail. Fetch
 * hands what it read to Keep, which fills both and feeds the observer. Position is where the next
 * forward read starts, while FetchedCount counts what has left the stream, so it runs ahead while
 * Pending holds unread bytes.
 */
#include "utils/ForwardSource.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UInt32 kSkipChunk = 0x10000;
constexpr UInt32 kReadAhead = 0x10000;
}

Tkav7zForwardSource::Tkav7zForwardSource(ISequentialInStream *stream, UInt32 headSize,
                                         UInt32 tailSize)
    : Stream(stream), HeadSize(headSize), TailSize(tailSize) {
  KeptTail.reserve(tailSize);
}

void Tkav7zForwardSource::ReadAhead() {
  // A repeated call changes nothing, and if the start fails, reads go on directly from the stream.
  if (Ahead || StreamEnded || Failure != kS_OK) return;
  Ahead = MakeRef<Tkav7zReadAheadStream>(Stream.Get(), 0);
  if (!Ahead->Start()) {
    Ahead.Reset();
    return;
  }
  // Replaced only now, since the read-ahead stream was built on the old one.
  Stream = Ahead.Get();
}

HRESULT Tkav7zForwardSource::Fetch(Byte *data, UInt32 size, UInt32 &got) {
  got = 0;
  if (Failure != kS_OK) return Failure;
  while (got < size && !StreamEnded) {
    UInt32 n = 0;
    const HRESULT hr = Stream->Read(data + got, size - got, &n);
    if (hr != kS_OK) {
      // A failed read ends the input for good: nothing after it can be trusted to follow on.
      Failure = hr >= 0 ? kE_FAIL : hr;
      Keep(data, got);
      return Failure;
    }
    // A count above what was asked would carry got past the buffer, so it ends the input like a
    // failed read.
    if (n > size - got) {
      Failure = kE_FAIL;
      Keep(data, got);
      return Failure;
    }
    if (n == 0) StreamEnded = true;
    got += n;
  }
  Keep(data, got);
  return kS_OK;
}

// The observer sees what leaves the kept tail; the tail keeps the newest bytes.
void Tkav7zForwardSource::Keep(const Byte *data, UInt32 size) {
  if (FetchedCount < HeadSize) {
    const UInt32 head = static_cast<UInt32>(std::min<UInt64>(size, HeadSize - FetchedCount));
    KeptHead.insert(KeptHead.end(), data, data + head);
  }
  FetchedCount += size;
  // With a tail of 32 already full, a chunk of 100 sends the old 32 and then its own first 68 to
  // the observer, in stream order, and its last 32 become the tail.
  if (size >= TailSize) {
    if (Observer != nullptr) {
      if (!KeptTail.empty()) Observer->Chunk(KeptTail.data(), static_cast<UInt32>(KeptTail.size()));
      if (size > TailSize) Observer->Chunk(data, size - TailSize);
    }
    KeptTail.assign(data + (size - TailSize), data + size);
    return;
  }
  KeptTail.insert(KeptTail.end(), data, data + size);
  if (KeptTail.size() > TailSize) {
    const size_t excess = KeptTail.size() - TailSize;
    if (Observer != nullptr) Observer->Chunk(KeptTail.data(), static_cast<UInt32>(excess));
    KeptTail.erase(KeptTail.begin(), KeptTail.begin() + static_cast<std::ptrdiff_t>(excess));
  }
}

// Makes these bytes the next ones read. FetchedCount stays, so Keep does not see them twice. With
// Position 100 and 10 bytes pending, putting back 20 at offset 80 leaves 30 pending.
void Tkav7zForwardSource::PutBack(UInt64 offset, const Byte *data, UInt32 size) {
  std::vector<Byte> rest(data, data + size);
  // What was handed back before and not read again still follows.
  if (offset + size <= Position)
    rest.insert(rest.end(), Pending.begin() + static_cast<std::ptrdiff_t>(PendingUsed),
                Pending.end());
  Pending = std::move(rest);
  PendingUsed = 0;
  Position = offset;
}

// Skipped bytes still go through Fetch, so the tail and the observer miss none. Skipping 150000
// with 20000 pending fetches 65536 and then 64464. S_FALSE means the stream ended first.
HRESULT Tkav7zForwardSource::Skip(UInt64 count) {
  const size_t fromPending = static_cast<size_t>(std::min<UInt64>(count, Pending.size() - PendingUsed));
  PendingUsed += fromPending;
  Position += fromPending;
  count -= fromPending;
  Byte chunk[kSkipChunk];
  while (count > 0) {
    const UInt32 want = static_cast<UInt32>(std::min<UInt64>(count, kSkipChunk));
    UInt32 got = 0;
    const HRESULT hr = Fetch(chunk, want, got);
    Position += got;
    count -= got;
    if (hr != kS_OK) return hr;
    if (got < want) return kS_FALSE;
  }
  return kS_OK;
}

HRESULT Tkav7zForwardSource::ReadAt(UInt64 offset, void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  Byte *out = static_cast<Byte *>(data);
  // An empty read copies nothing (its buffer may be none); ahead of the position it still
  // skips there.
  if (size == 0 && offset <= Position) return kS_OK;
  if (offset < Position) {
    // Behind the position only the kept head and tail are still there.
    if (offset + size <= KeptHead.size()) {
      std::memcpy(out, KeptHead.data() + offset, size);
      if (processed != nullptr) *processed = size;
      return kS_OK;
    }
    // A range that is no longer kept in full is refused, not served in part.
    if (offset < TailStart() || offset + size > FetchedCount) return kE_NOTIMPL;
    std::memcpy(out, KeptTail.data() + (offset - TailStart()), size);
    if (processed != nullptr) *processed = size;
    return kS_OK;
  }
  if (offset > Position) {
    const HRESULT skipped = Skip(offset - Position);
    if (skipped != kS_OK) return skipped;
  }
  if (size == 0) return kS_OK;
  UInt32 done = 0;
  if (PendingUsed < Pending.size()) {
    done = static_cast<UInt32>(std::min<size_t>(size, Pending.size() - PendingUsed));
    std::memcpy(out, Pending.data() + PendingUsed, done);
    PendingUsed += done;
    if (PendingUsed == Pending.size()) {
      Pending.clear();
      PendingUsed = 0;
    }
  }
  // If bytes are still missing here, Pending is used up and can be refilled. A read of 100 then
  // fetches up to 65536, hands out 100 and leaves 65436 pending.
  UInt32 got = 0;
  HRESULT hr = kS_OK;
  if (done < size && size - done < kReadAhead) {
    // Small reads (an entry of a few bytes after another) come from a read ahead, so that
    // each costs the host no read of its own.
    Pending.resize(kReadAhead);
    PendingUsed = 0;
    hr = Fetch(Pending.data(), kReadAhead, got);
    Pending.resize(got);
    got = static_cast<UInt32>(std::min<size_t>(size - done, Pending.size()));
    std::memcpy(out + done, Pending.data(), got);
    PendingUsed = got;
    if (PendingUsed == Pending.size()) {
      Pending.clear();
      PendingUsed = 0;
    }
  } else if (done < size) {
    hr = Fetch(out + done, size - done, got);
  }
  done += got;
  Position += done;
  if (processed != nullptr) *processed = done;
  if (hr != kS_OK) return hr;
  return done < size ? kS_FALSE : kS_OK;
}

// Reads on to the end so that the tail and the observer get the whole stream. If it has already
// ended, Position and Pending stay as they are.
HRESULT Tkav7zForwardSource::Drain() {
  while (!StreamEnded) {
    const HRESULT hr = Skip(kSkipChunk);
    if (hr == kS_FALSE) break;
    if (hr != kS_OK) return hr;
  }
  return Failure;
}
