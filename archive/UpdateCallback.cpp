#include "archive/UpdateCallback.h"

#include "utils/Errors.h"
#include "utils/PropVariant.h"

namespace {
[[noreturn]] void RefuseValue(TkavOwnedPropVariant &value) {
  CheckHResult(value.Clear());
  RaiseOleSysError(kE_INVALIDARG);
}
}  // namespace

void Tkav7zUpdateCallback::CheckCallback() const {
  if (!Callback) RaiseOleSysError(kE_INVALIDARG);
}

Tkav7zUpdateItemInfo Tkav7zUpdateCallback::GetUpdateItemInfo(IInStream *oldArchive,
                                                             UInt32 index) const {
  CheckCallback();
  Tkav7zUpdateItemInfo info;
  info.Index = index;
  Int32 newData = 0;
  Int32 newProps = 0;
  CheckOk(Callback->GetUpdateItemInfo(index, &newData, &newProps, &info.IndexInArchive));
  info.NewProps = newProps != 0;
  info.NewData = newData != 0;
  bool acceptable = oldArchive == nullptr
                        ? (info.NewData && info.NewProps)
                        : (info.NewData || info.NewProps || info.IndexInArchive != 0xFFFFFFFFu);
  if (!acceptable) RaiseOleSysError(kE_INVALIDARG);
  info.Defined = true;
  return info;
}

void Tkav7zUpdateCallback::ReadProperty(UInt32 index, PROPID id,
                                        TkavOwnedPropVariant &value) const {
  CheckCallback();
  const HRESULT result = Callback->GetProperty(index, id, value.Out());
  if (result != kS_OK) RaiseOleSysError(result);
}

bool Tkav7zUpdateCallback::GetItemIsDir(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidIsDir, value);
  if (value->vt == VT_EMPTY) return false;
  if (value->vt == VT_BOOL) return value->boolVal != 0;
  RefuseValue(value);
}

std::wstring Tkav7zUpdateCallback::GetItemPath(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidPath, value);
  if (value->vt != VT_BSTR) RefuseValue(value);
  return value->bstrVal ? std::wstring(value->bstrVal) : std::wstring();
}

UInt64 Tkav7zUpdateCallback::GetItemSize(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidSize, value);
  if (value->vt == VT_UI4) return value->ulVal;
  if (value->vt == VT_UI8) return value->uhVal.QuadPart;
  RefuseValue(value);
}

UInt64 Tkav7zUpdateCallback::GetItemMTime(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidMTime, value);
  if (value->vt == VT_EMPTY) return 0;
  if (value->vt == VT_FILETIME)
    return (static_cast<UInt64>(value->filetime.dwHighDateTime) << 32) |
           value->filetime.dwLowDateTime;
  RefuseValue(value);
}

UInt32 Tkav7zUpdateCallback::GetItemPosixAttrib(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidPosixAttrib, value);
  if (value->vt == VT_UI4) return value->ulVal;
  RefuseValue(value);
}

HRESULT Tkav7zUpdateCallback::GetItemStream(UInt32 index, ISequentialInStream **stream) const {
  *stream = nullptr;
  CheckCallback();
  return Callback->GetStream(index, stream);
}
