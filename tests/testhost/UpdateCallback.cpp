#include "testhost/UpdateCallback.h"

#include <string>

#include "testhost/HostBstr.h"

namespace testhost {

TUpdateItem TUpdateItem::File(std::wstring path, std::vector<Byte> data) {
  TUpdateItem item;
  item.Path = std::move(path);
  item.Data = std::move(data);
  item.PosixAttrib = 0100644;
  return item;
}

TUpdateItem TUpdateItem::Dir(std::wstring path) {
  TUpdateItem item;
  item.Path = std::move(path);
  item.IsDir = true;
  item.PosixAttrib = 040755;
  return item;
}

TUpdateItem TUpdateItem::Kept(UInt32 oldIndex) {
  TUpdateItem item;
  item.NewData = false;
  item.NewProps = false;
  item.IndexInArchive = oldIndex;
  return item;
}

TUpdateItem TUpdateItem::Renamed(UInt32 oldIndex, std::wstring path) {
  TUpdateItem item = Kept(oldIndex);
  item.NewProps = true;
  item.Path = std::move(path);
  return item;
}

TUpdateItem TUpdateItem::Anti(std::wstring path) {
  TUpdateItem item = File(std::move(path), {});
  item.IsAnti = true;
  item.DeclineStream = true;
  return item;
}

TUpdateItem TUpdateItem::Changed(UInt32 oldIndex, std::wstring path, std::vector<Byte> data) {
  TUpdateItem item = File(std::move(path), std::move(data));
  item.IndexInArchive = oldIndex;
  return item;
}

HRESULT TUpdateCallback::SetTotal(UInt64 total) {
  Totals.push_back(total);
  return TotalFault.Hits(static_cast<UInt32>(Totals.size())) ? TotalFault.Result : kS_OK;
}

HRESULT TUpdateCallback::SetCompleted(const UInt64 *completed) {
  Completions.push_back(completed != nullptr ? *completed : 0);
  return CompletedFault.Hits(static_cast<UInt32>(Completions.size())) ? CompletedFault.Result
                                                                      : kS_OK;
}

HRESULT TUpdateCallback::GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps,
                                           UInt32 *indexInArchive) {
  InfoRequests.push_back(index);
  if (InfoFault.Hits(static_cast<UInt32>(InfoRequests.size()))) return InfoFault.Result;
  if (index >= Items.size()) return kE_INVALIDARG;
  const TUpdateItem &item = Items[index];
  if (newData != nullptr) *newData = item.NewData ? 1 : 0;
  if (newProps != nullptr) *newProps = item.NewProps ? 1 : 0;
  if (indexInArchive != nullptr) *indexInArchive = item.IndexInArchive;
  return kS_OK;
}

HRESULT TUpdateCallback::GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) {
  if (value == nullptr) return kE_POINTER;
  value->vt = VT_EMPTY;
  PropertyRequests.emplace_back(index, id);
  if (PropertyFault.Hits(static_cast<UInt32>(PropertyRequests.size()))) return PropertyFault.Result;
  HRESULT hooked = kS_OK;
  if (PropertyHook && PropertyHook(index, id, value, hooked)) return hooked;
  if (index >= Items.size()) return kE_INVALIDARG;
  const TUpdateItem &item = Items[index];
  switch (id) {
    case kpidPath:
      value->bstrVal = HostAllocBstr(item.Path);
      value->vt = VT_BSTR;
      break;
    case kpidIsDir:
      value->boolVal = item.IsDir ? VARIANT_TRUE : VARIANT_FALSE;
      value->vt = VT_BOOL;
      break;
    case kpidIsAnti:
      if (item.IsAnti) {
        value->boolVal = VARIANT_TRUE;
        value->vt = VT_BOOL;
      }
      break;
    case kpidSize:
      if (!item.IsDir) {
        value->uhVal.QuadPart = item.Size.value_or(item.Data.size());
        value->vt = VT_UI8;
      }
      break;
    case kpidMTime:
      if (item.MTime) {
        value->filetime.dwLowDateTime = static_cast<UInt32>(*item.MTime);
        value->filetime.dwHighDateTime = static_cast<UInt32>(*item.MTime >> 32);
        value->vt = VT_FILETIME;
      }
      break;
    case kpidPosixAttrib:
      if (item.PosixAttrib) {
        value->ulVal = *item.PosixAttrib;
        value->vt = VT_UI4;
      }
      break;
    default:
      break;
  }
  return kS_OK;
}

HRESULT TUpdateCallback::GetStream(UInt32 index, ISequentialInStream **in) {
  if (in == nullptr) return kE_POINTER;
  *in = nullptr;
  StreamRequests.push_back(index);
  Events.push_back("stream " + std::to_string(index));
  LastStream = nullptr;
  if (StreamFault.Hits(static_cast<UInt32>(StreamRequests.size()))) return StreamFault.Result;
  if (index >= Items.size()) return kE_INVALIDARG;
  const TUpdateItem &item = Items[index];
  if (item.DeclineStream) return kS_FALSE;
  THostRef<TMemoryInStream> stream = MakeHost<TMemoryInStream>(item.Data);
  stream->Faults = item.StreamFaults;
  stream->OfferSeek = !item.SequentialStream;
  stream->ChangedData = item.ChangedData;
  StreamsGiven.push_back(stream);
  LastStream = stream.Get();
  stream->AddRef();
  *in = stream.Get();
  return kS_OK;
}

HRESULT TUpdateCallback::SetOperationResult(Int32 result) {
  OperationResults.push_back(result);
  Events.push_back("result " + std::to_string(result));
  if (LastStream != nullptr && LastStream->Position < LastStream->Data.size())
    Events.back() += " before the end";
  return ResultFault.Hits(static_cast<UInt32>(OperationResults.size())) ? ResultFault.Result
                                                                         : kS_OK;
}

HRESULT TUpdateCallback::GetStream2(UInt32 index, ISequentialInStream **in, UInt32) {
  return GetStream(index, in);
}

HRESULT TUpdateCallback::ReportOperation(UInt32 indexType, UInt32 index, UInt32 notifyOp) {
  Events.push_back("report " + std::to_string(indexType) + " " + std::to_string(index) + " " +
                   std::to_string(notifyOp));
  return ReportFault.Hits(++ReportCalls) ? ReportFault.Result : kS_OK;
}

HRESULT TUpdateCallback::CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) {
  ++PasswordRequests;
  *passwordIsDefined = PasswordGiven ? 1 : 0;
  *password = HostAllocBstr(PasswordGiven ? Password : std::wstring());
  return kS_OK;
}

}  // namespace testhost
