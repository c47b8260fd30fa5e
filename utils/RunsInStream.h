// The bytes of some runs of a seekable stream, one after another, as one sequential stream:
// pieces of a staged file that are to be copied in an order other than the one they were
// written in, in one copy instead of one for each, so that the copy is long enough to keep
// a hashing thread beside it.
#pragma once

#include <vector>

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

class Tkav7zRunsInStream : public TkavImplements<TkavInterfacedObject, ISequentialInStream> {
 public:
  struct TRun {
    UInt64 Offset = 0;
    UInt64 Size = 0;
  };

  // Reads source, which no one else moves meanwhile, from the start of the first run.
  Tkav7zRunsInStream(IInStream *source, std::vector<TRun> runs);

  // Seeks to each run as it begins; a source that ends inside a run ends the stream there.
  // A failure keeps in processed what was read before it.
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

 private:
  TkavRef<IInStream> Source;
  std::vector<TRun> Runs;
  size_t Current = 0;
  UInt64 DoneInRun = 0;  // of Runs[Current]
  bool Ended = false;
};
