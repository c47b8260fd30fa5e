// The two ends of a coder run. The coder is the host's code and may answer anything; these
// streams keep what happened on our side of it: the first failure of the wrapped stream or of
// the progress (so that a host failure is passed on as the host's HRESULT, not read as
// damaged data), whether the source ran dry, and whether the coder tried to write more than
// the room given.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"
#include "utils/Progress.h"

// Reads at most `limit` bytes from the source; reports every byte read to the progress
// tracker when one is given.
class Tkav7zLimitedInStream : public TkavImplements<TkavInterfacedObject, ISequentialInStream> {
 public:
  Tkav7zLimitedInStream(ISequentialInStream *source, UInt64 limit, Tkav7zProgress *progress)
      : Source(source), Left(limit), Progress(progress) {}

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

  HRESULT Failure() const noexcept { return FirstFailure; }
  UInt64 Delivered() const noexcept { return Count; }
  // The source ended before the limit was reached.
  bool SourceEnded() const noexcept { return Ended; }

 private:
  TkavRef<ISequentialInStream> Source;
  UInt64 Left;
  Tkav7zProgress *Progress;
  UInt64 Count = 0;
  bool Ended = false;
  HRESULT FirstFailure = kS_OK;
};

// Passes at most `limit` bytes on; a write beyond them passes on what still fits and then
// answers kHResultOutputFull, which stops the coder.
class Tkav7zBoundedOutStream : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  static constexpr HRESULT kHResultOutputFull = static_cast<HRESULT>(0x80040A01u);

  Tkav7zBoundedOutStream(ISequentialOutStream *destination, UInt64 limit)
      : Destination(destination), Left(limit) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

  HRESULT Failure() const noexcept { return FirstFailure; }
  UInt64 Written() const noexcept { return Count; }
  bool Overflowed() const noexcept { return Overflow; }

 private:
  TkavRef<ISequentialOutStream> Destination;
  UInt64 Left;
  UInt64 Count = 0;
  bool Overflow = false;
  HRESULT FirstFailure = kS_OK;
};
