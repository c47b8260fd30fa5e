// Seekable input streams: the base with the seek rules that every seekable stream of the
// plug-in follows, and a stream over a block of memory.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

// The shared seek rules. A seek before the start fails with the negative-seek code and leaves
// the position at 0; an unknown origin fails and leaves it; a position past the end is taken
// as it is. newPosition, when given, receives the position reached, also after a failure.
[[nodiscard]] HRESULT SeekStreamPosition(UInt64 &position, UInt64 size, Int64 offset,
                                         UInt32 origin, UInt64 *newPosition) noexcept;

constexpr HRESULT kHResultNegativeSeek = HResultFromWin32(131);
constexpr HRESULT kHResultInvalidFunction = HResultFromWin32(1);

class Tkav7zBaseInStream
    : public TkavImplements<TkavInterfacedObject, IInStream, IStreamGetSize> {
 public:
  // Reads nothing; descendants supply the bytes.
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) final;

 protected:
  UInt64 Position = 0;
  UInt64 Size = 0;
};

KAV_INTERFACE(Ikav7zFixedMemoryInStream, IInStream,
              GUID{0x99352CA8, 0xC1B1, 0x455A, {0x91, 0x65, 0xC4, 0x9F, 0x0A, 0x67, 0x86, 0x21}})
  // Reads another block from its start. An owned block must come from new Byte[]; the
  // stream frees it with delete[] when it is replaced or the stream goes.
  KAV_METHOD(void, SetData)(const Byte *data, UInt32 size, bool ownsData) KAV_PURE;
KAV_INTERFACE_END

class Tkav7zFixedMemoryInStream
    : public TkavImplements<Tkav7zBaseInStream, Ikav7zFixedMemoryInStream> {
 public:
  Tkav7zFixedMemoryInStream(const Byte *data, UInt32 size, bool ownsData);
  ~Tkav7zFixedMemoryInStream() override;

  void KAV_STDCALL SetData(const Byte *data, UInt32 size, bool ownsData) override;
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override {
    return Tkav7zBaseInStream::Seek(offset, origin, newPosition);
  }

 private:
  void FreeData() noexcept;

  const Byte *Data;
  bool OwnsData;
};
