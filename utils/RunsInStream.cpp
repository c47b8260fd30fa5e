#include "utils/RunsInStream.h"

#include <utility>

Tkav7zRunsInStream::Tkav7zRunsInStream(IInStream *source, std::vector<TRun> runs)
    : Source(source), Runs(std::move(runs)) {}

// Fills as much of the request as the runs hold, across their ends, so that a copy moves
// whole buffers however short the runs are.
HRESULT Tkav7zRunsInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  UInt32 done = 0;
  while (done < size && !Ended) {
    while (Current < Runs.size() && DoneInRun == Runs[Current].Size) {
      ++Current;
      DoneInRun = 0;
    }
    if (Current == Runs.size()) break;
    const TRun &run = Runs[Current];
    HRESULT hr = kS_OK;
    if (DoneInRun == 0) {
      UInt64 reached = 0;
      hr = Source->Seek(static_cast<Int64>(run.Offset), kSeekSet, &reached);
      if (hr == kS_OK && reached != run.Offset) hr = kE_FAIL;
      if (hr != kS_OK) return hr < 0 ? hr : kE_FAIL;
    }
    const UInt64 left = run.Size - DoneInRun;
    const UInt32 wanted = left < size - done ? static_cast<UInt32>(left) : size - done;
    UInt32 got = 0;
    hr = Source->Read(static_cast<Byte *>(data) + done, wanted, &got);
    // A source that claims more than it was asked for has not told where it stands.
    if (got > wanted) return kE_FAIL;
    DoneInRun += got;
    done += got;
    if (processed != nullptr) *processed = done;
    if (hr != kS_OK) return hr;
    if (got == 0) Ended = true;
  }
  return kS_OK;
}
