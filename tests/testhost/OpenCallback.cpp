#include "testhost/OpenCallback.h"

#include "testhost/HostBstr.h"

namespace testhost {

namespace {
TOpenProgress Capture(const UInt64 *files, const UInt64 *bytes) {
  TOpenProgress p;
  if (files != nullptr) p.HasFiles = true, p.Files = *files;
  if (bytes != nullptr) p.HasBytes = true, p.Bytes = *bytes;
  return p;
}
}  // namespace

HRESULT TOpenCallback::SetTotal(const UInt64 *files, const UInt64 *bytes) {
  Totals.push_back(Capture(files, bytes));
  if (TotalFault.Hits(static_cast<UInt32>(Totals.size()))) return TotalFault.Result;
  return kS_OK;
}

HRESULT TOpenCallback::SetCompleted(const UInt64 *files, const UInt64 *bytes) {
  Completions.push_back(Capture(files, bytes));
  if (CompletedFault.Hits(static_cast<UInt32>(Completions.size()))) return CompletedFault.Result;
  return kS_OK;
}

HRESULT TOpenCallback::GetProperty(PROPID id, PROPVARIANT *value) {
  if (value == nullptr) return kE_POINTER;
  value->vt = VT_EMPTY;
  PropertyRequests.push_back(id);
  if (PropertyFault.Hits(static_cast<UInt32>(PropertyRequests.size()))) return PropertyFault.Result;
  if (id == kpidName) {
    value->bstrVal = HostAllocBstr(Name);
    value->vt = VT_BSTR;
  }
  return kS_OK;
}

// The host answers S_FALSE for a file it cannot find.
HRESULT TOpenCallback::GetStream(const wchar_t *name, IInStream **in) {
  if (in == nullptr) return kE_POINTER;
  *in = nullptr;
  VolumeRequests.emplace_back(name != nullptr ? name : L"");
  if (StreamFault.Hits(static_cast<UInt32>(VolumeRequests.size()))) return StreamFault.Result;
  auto found = Neighbours.find(VolumeRequests.back());
  if (found == Neighbours.end()) return kS_FALSE;
  TMemoryInStream *stream = found->second.Get();
  stream->Position = 0;
  stream->AddRef();
  *in = stream;
  return kS_OK;
}

}  // namespace testhost
