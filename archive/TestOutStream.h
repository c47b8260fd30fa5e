// The stream that test mode writes into: every byte is accepted and dropped, so that test
// runs exactly the reading and checking of extraction.
#pragma once

#include "utils/InterfacedObject.h"

class Tkav7zTestSequentialOutStream
    : public TkavImplements<TkavInterfacedObject, ISequentialOutStream> {
 public:
  HRESULT KAV_STDCALL Write(const void *, UInt32 size, UInt32 *processed) override {
    if (processed) *processed = size;
    return kS_OK;
  }
};
