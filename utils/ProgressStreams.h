// Output streams that sit in a chain of streams: one tells a progress tracker of every write,
// one counts the bytes that pass (or swallows and counts them when it has nowhere to send
// them). Neither retries a partial write: each passes one call through and reports the count.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"
#include "utils/Progress.h"

KAV_INTERFACE(Ikav7zProgressSequentialOutStream, ISequentialOutStream,
              GUID{0x5D0B81A7, 0xE646, 0x4ED3, {0x8D, 0xFB, 0x47, 0xC6, 0x95, 0xC8, 0xAC, 0xEB}})
  KAV_METHOD(void, SetStream)(ISequentialOutStream *stream) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(Ikav7zSizeSequentialOutStream, ISequentialOutStream,
              GUID{0x5D3BAA92, 0xD56D, 0x46F3, {0x9E, 0xE6, 0x8F, 0x12, 0x14, 0x3E, 0xDC, 0x04}})
  KAV_METHOD(void, SetStream)(ISequentialOutStream *stream) KAV_PURE;
  KAV_METHOD(HRESULT, GetSize)(UInt64 *size) KAV_PURE;
KAV_INTERFACE_END

// Both the stream and the tracker must be set before the first write; the tracker is not
// owned and must outlive the stream's use.
class Tkav7zProgressSequentialOutStream
    : public TkavImplements<TkavInterfacedObject, Ikav7zProgressSequentialOutStream> {
 public:
  Tkav7zProgressSequentialOutStream(Tkav7zProgress *progress, ISequentialOutStream *stream)
      : Stream(stream), Progress(progress) {}

  void KAV_STDCALL SetStream(ISequentialOutStream *stream) override { Stream = stream; }
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

 private:
  TkavRef<ISequentialOutStream> Stream;
  Tkav7zProgress *Progress;
};

class Tkav7zSizeSequentialStream : public TkavImplements<TkavInterfacedObject, IStreamGetSize> {
 public:
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;

 protected:
  UInt64 Size = 0;
};

class Tkav7zSizeSequentialOutStream
    : public TkavImplements<Tkav7zSizeSequentialStream, Ikav7zSizeSequentialOutStream> {
 public:
  explicit Tkav7zSizeSequentialOutStream(ISequentialOutStream *stream = nullptr)
      : Stream(stream) {}

  // Aims the stream at another destination and restarts the count.
  void KAV_STDCALL SetStream(ISequentialOutStream *stream) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override {
    return Tkav7zSizeSequentialStream::GetSize(size);
  }
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

 private:
  TkavRef<ISequentialOutStream> Stream;
};
