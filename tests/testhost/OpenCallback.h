// The host's open callback: progress of the open and, as the volume callback, the name of
// the file being opened (the name only, no folder), which is how a handler learns the
// extension. It records what the handler reports and can refuse to go on. Files beside the
// archive (a key file, say) are handed out by name from Neighbours.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testhost/HostObject.h"
#include "testhost/MemoryStreams.h"

namespace testhost {

struct TOpenProgress {
  bool HasFiles = false, HasBytes = false;
  UInt64 Files = 0, Bytes = 0;
};

class TOpenCallback : public THostObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback> {
 public:
  explicit TOpenCallback(std::wstring name, bool offerVolumeCallback = true)
      : Name(std::move(name)), OfferVolumeCallback(offerVolumeCallback) {}

  HRESULT KAV_STDCALL SetTotal(const UInt64 *files, const UInt64 *bytes) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *files, const UInt64 *bytes) override;
  HRESULT KAV_STDCALL GetProperty(PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL GetStream(const wchar_t *name, IInStream **in) override;

  // The user pressing Cancel: from call `call` of SetTotal or SetCompleted on, E_ABORT.
  void AbortFrom(UInt32 call) {
    TotalFault = TCallFault::At(call, kE_ABORT, true);
    CompletedFault = TCallFault::At(call, kE_ABORT, true);
  }

  std::wstring Name;
  // StreamFault fails GetStream, as the host does for a file beside the archive that it
  // cannot open.
  TCallFault TotalFault, CompletedFault, PropertyFault, StreamFault;
  std::vector<TOpenProgress> Totals, Completions;
  std::vector<PROPID> PropertyRequests;
  std::vector<std::wstring> VolumeRequests;
  std::map<std::wstring, THostRef<TMemoryInStream>> Neighbours;
  // Puts a file beside the archive; the stream is returned for faults to be set on it.
  TMemoryInStream &AddNeighbour(const std::wstring &name, std::vector<Byte> bytes) {
    THostRef<TMemoryInStream> &slot = Neighbours[name];
    slot = MakeHost<TMemoryInStream>(std::move(bytes));
    return *slot.Get();
  }

 protected:
  bool Offers(const GUID &iid) const override {
    return OfferVolumeCallback || !(iid == IArchiveOpenVolumeCallback::iid);
  }

 private:
  bool OfferVolumeCallback;
};

}  // namespace testhost
