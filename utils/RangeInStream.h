// A seekable window over a part of the archive's stream, read only when the window is read:
// what GetStream hands out for an entry stored in the archive, so that an entry of gigabytes
// costs no memory of its size. Each read is a read at its place in the archive source
// (utils/ArchiveSource.h), whoever else reads the archive meanwhile.
#pragma once

#include "utils/ArchiveSource.h"
#include "utils/InStreams.h"

class Tkav7zRangeInStream : public Tkav7zBaseInStream {
 public:
  // The bytes [start, start + size) of the source; the caller makes sure that start + size
  // fits a seek offset.
  Tkav7zRangeInStream(TArchiveSourceRef source, UInt64 start, UInt64 size);

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

 private:
  TArchiveSourceRef Source;
  UInt64 Start;
};
