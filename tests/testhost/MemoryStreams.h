// The host's streams, in memory: a seekable input stream over a byte vector and an output
// stream that collects what it is given. Both can misbehave on request, as real host streams
// do when a disk fails or a pipe ends: fail the k-th call, move fewer bytes than asked, or
// report more than they moved.
#pragma once

#include <optional>
#include <vector>

#include "testhost/HostObject.h"

namespace testhost {

struct TStreamFaults {
  TCallFault Transfer;  // Read or Write
  TCallFault Seek;
  TCallFault GetSize;
  UInt32 MaxPerCall = 0;   // 0: no limit; otherwise a short count whenever more is asked
  UInt32 OverReport = 0;   // added to the count reported to the caller
};

// 0x80070083, what the host's file streams answer for a seek before the start.
constexpr HRESULT kHostNegativeSeek = static_cast<HRESULT>(0x80070083u);
// 0x80030001, the host's answer for an unknown seek origin.
constexpr HRESULT kHostInvalidFunction = static_cast<HRESULT>(0x80030001u);

// A seek as the host's streams answer it, on a stream of `size` bytes at `position`: origin 0,
// 1 or 2 (start, current position, end), an error for another origin, for a position before
// the start or past the 64-bit range; the new position goes to `position` and `newPosition`.
HRESULT HostSeek(UInt64 &position, UInt64 size, Int64 offset, UInt32 origin, UInt64 *newPosition);

class TMemoryInStream : public THostObject<IInStream, IStreamGetSize> {
 public:
  explicit TMemoryInStream(std::vector<Byte> data, bool offerGetSize = true)
      : Data(std::move(data)), OfferGetSize(offerGetSize) {}

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;

  std::vector<Byte> Data;
  TStreamFaults Faults;
  UInt64 Position = 0;
  UInt32 ReadCalls = 0, SeekCalls = 0, GetSizeCalls = 0;
  UInt64 BytesRead = 0;
  // Answers only ISequentialInStream, as a pipe does.
  bool OfferSeek = true;
  // A file that changes while it is archived: the first seek after the end was read swaps
  // in this content when it is given.
  std::optional<std::vector<Byte>> ChangedData;

 protected:
  bool Offers(const GUID &iid) const override {
    if (!OfferSeek && iid == IInStream::iid) return false;
    return OfferGetSize || !(iid == IStreamGetSize::iid);
  }

 private:
  bool OfferGetSize;
};

class TMemoryOutStream : public THostObject<ISequentialOutStream> {
 public:
  TMemoryOutStream() = default;
  explicit TMemoryOutStream(const TStreamFaults &faults) : Faults(faults) {}

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

  std::vector<Byte> Data;
  TStreamFaults Faults;
  UInt32 WriteCalls = 0;
};

}  // namespace testhost
