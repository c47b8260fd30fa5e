// Progress of one long operation (an Open check, an extraction, an update): keeps the byte
// totals, passes totals on at once and completed bytes at most once per 100 ms, and hands
// back the host's answer, through which a cancel arrives. Owned by the code that makes it.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

class Tkav7zProgress {
 public:
  using TickSource = UInt32 (*)();
  static constexpr UInt32 ReportInterval = 100;

  explicit Tkav7zProgress(IArchiveOpenCallback *openCallback);
  explicit Tkav7zProgress(IProgress *progressCallback);
  Tkav7zProgress(const Tkav7zProgress &) = delete;
  Tkav7zProgress &operator=(const Tkav7zProgress &) = delete;

  [[nodiscard]] HRESULT SetTotals(UInt64 files, UInt64 bytes);
  [[nodiscard]] HRESULT SetTotalBytes(UInt64 bytes) { return SetTotals(0, bytes); }
  [[nodiscard]] HRESULT AddTotal(UInt64 files, UInt64 bytes, bool passOn);
  [[nodiscard]] HRESULT AddTotalBytes(UInt64 bytes, bool passOn) {
    return AddTotal(0, bytes, passOn);
  }
  [[nodiscard]] HRESULT AddCompleted(UInt64 bytes);
  [[nodiscard]] HRESULT Flush() { return Report(true); }
  [[nodiscard]] HRESULT Report(bool force);

  UInt64 GetTotalFiles() const noexcept { return TotalFiles; }
  UInt64 GetTotalBytes() const noexcept { return TotalBytes; }
  UInt64 GetCompletedBytes() const noexcept { return CompletedBytes; }

  // The clock every tracker reads; tests put a clock of their own here. nullptr restores
  // the system's tick.
  static void SetTickSource(TickSource source) noexcept;

 private:
  static UInt32 Now() noexcept;

  TkavRef<IArchiveOpenCallback> OpenCallback;
  TkavRef<IProgress> ProgressCallback;
  UInt32 LastTick = 0;
  UInt64 TotalFiles = 0;
  UInt64 TotalBytes = 0;
  UInt64 CompletedBytes = 0;
};
