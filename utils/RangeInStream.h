// A seekable window over a part of another seekable stream, read only when the window is
// read: what GetStream hands out for an entry stored in the archive, so that an entry of
// gigabytes costs no memory of its size.
//
// The archive's stream is shared: the handler's own extraction, and any other window over
// it, move its position between two reads of this one. Each read therefore seeks to its own
// place first, under a lock shared by every window over that stream, so that another
// window's seek cannot slip in between.
#pragma once

#include <memory>
#include <mutex>

#include "utils/InStreams.h"

class Tkav7zRangeInStream : public Tkav7zBaseInStream {
 public:
  // The bytes [start, start + size) of source; the caller makes sure that start + size fits
  // a seek offset.
  Tkav7zRangeInStream(IInStream *source, UInt64 start, UInt64 size,
                      std::shared_ptr<std::mutex> sourceLock);

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

 private:
  TkavRef<IInStream> Source;
  UInt64 Start;
  std::shared_ptr<std::mutex> SourceLock;
};
