/*
 * Relays file and byte counts to the host callback the object was built with, and returns that
 * callback's result so the caller can stop. SetTotals and AddTotal keep the limits, while
 * AddCompleted accumulates bytes and goes through Report, which limits the rate by a replaceable
 * clock shared by every instance.
 */
#include "utils/Progress.h"

#include <atomic>

#include "platform/Tick.h"

namespace {

UInt32 SystemTick() { return platform::TickCountMs(); }

std::atomic<Tkav7zProgress::TickSource> CurrentTickSource{&SystemTick};

// Taken by reference because the returned pointer is the address of the caller's variable; a
// by-value parameter would leave it dangling.
const UInt64 *PointerUnlessZero(const UInt64 &value) { return value != 0 ? &value : nullptr; }

}  // namespace

Tkav7zProgress::Tkav7zProgress(IArchiveOpenCallback *openCallback)
    : OpenCallback(openCallback), LastTick(Now()) {}

Tkav7zProgress::Tkav7zProgress(IProgress *progressCallback)
    : ProgressCallback(progressCallback), LastTick(Now()) {}

void Tkav7zProgress::SetTickSource(TickSource source) noexcept {
  CurrentTickSource.store(source != nullptr ? source : &SystemTick);
}

UInt32 Tkav7zProgress::Now() noexcept { return CurrentTickSource.load()(); }

HRESULT Tkav7zProgress::SetTotals(UInt64 files, UInt64 bytes) {
  TotalFiles = files;
  TotalBytes = bytes;
  if (OpenCallback) return OpenCallback->SetTotal(PointerUnlessZero(files), PointerUnlessZero(bytes));
  if (ProgressCallback) {
    // All bits set stands for an unknown total: kept here, not passed on.
    if (bytes == ~UInt64{0}) return kS_OK;
    return ProgressCallback->SetTotal(bytes);
  }
  return kS_OK;
}

HRESULT Tkav7zProgress::AddTotal(UInt64 files, UInt64 bytes, bool passOn) {
  TotalFiles += files;
  TotalBytes += bytes;
  return passOn ? SetTotals(TotalFiles, TotalBytes) : kS_OK;
}

HRESULT Tkav7zProgress::AddCompleted(UInt64 bytes) {
  CompletedBytes += bytes;
  return Report(false);
}

HRESULT Tkav7zProgress::Report(bool force) {
  UInt32 now = Now();
  // Unsigned subtraction keeps the spacing right across the wrap of the 32-bit tick.
  if (!force && static_cast<UInt32>(now - LastTick) < ReportInterval) return kS_OK;
  // Set before the callback answers, so failed and forced reports also start a new interval.
  LastTick = now;
  // With 130 bytes done of 100 the host sees 100; while the total is 0 it gets null.
  UInt64 value = CompletedBytes < TotalBytes ? CompletedBytes : TotalBytes;
  if (OpenCallback) return OpenCallback->SetCompleted(nullptr, PointerUnlessZero(value));
  if (ProgressCallback) return ProgressCallback->SetCompleted(PointerUnlessZero(value));
  return kS_OK;
}
