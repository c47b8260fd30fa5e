// A seekable input stream of any size that holds no memory for it: every byte reads as zero
// except the pieces placed at chosen offsets. It stands for a sparse file, so that tests of
// archives past 4 GiB stay fast and small.
#pragma once

#include <string>
#include <vector>

#include "testhost/HostObject.h"

namespace testhost {

class TGeneratedInStream : public THostObject<IInStream, IStreamGetSize> {
 public:
  explicit TGeneratedInStream(UInt64 size) : Size(size) {}

  // Later pieces win where pieces overlap; a piece may not reach past the end.
  void Place(UInt64 offset, std::string bytes);

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;

  UInt64 Size;
  UInt64 Position = 0;
  UInt64 BytesRead = 0;

 private:
  struct TPiece {
    UInt64 Offset;
    std::string Bytes;
  };
  std::vector<TPiece> Pieces;
};

}  // namespace testhost
