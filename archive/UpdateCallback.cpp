#include "archive/UpdateCallback.h"

#include "platform/Platform.h"
#include "platform/PrivateKey.h"
#include "utils/Errors.h"
#include "utils/PropVariant.h"

namespace {
constexpr UInt32 kUtf8CodePage = 65001;

// Never returns, which lets getters end on this call without a return value. The value is cleared
// first, while it is still at hand.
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
  // Without an old archive there is nothing to copy from, so both data and properties must be new.
  // With one, an item with neither is a plain copy and needs a source: index 3 passes, 0xFFFFFFFF
  // is refused.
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
  // Any result but kS_OK raises, other success codes included.
  if (result != kS_OK) RaiseOleSysError(result);
}

bool Tkav7zUpdateCallback::GetItemIsDir(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidIsDir, value);
  if (value->vt == VT_EMPTY) return false;
  if (value->vt == VT_BOOL) return value->boolVal != 0;
  RefuseValue(value);
}

bool Tkav7zUpdateCallback::GetItemIsAnti(UInt32 index) const {
  TkavOwnedPropVariant value;
  ReadProperty(index, kpidIsAnti, value);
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

// Unlike the directory flag and the time, a size has no default: an empty value is refused.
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
  // The two halves join into one 64-bit count: high 1 and low 2 give 4294967298.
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

void Tkav7zUpdateCallback::SetItemStreamDone() const {
  CheckCallback();
  CheckOk(Callback->SetOperationResult(UpdateOperationResult::kOK));
}

void Tkav7zUpdateCallback::ReportCopied(UInt32 indexInArchive) {
  CheckCallback();
  if (!FileCallbackAsked) {
    // Set before the query, so a host without the interface is asked only once.
    FileCallbackAsked = true;
    if (Callback.QueryTo(FileCallback) != kS_OK) FileCallback.Reset();
  }
  if (!FileCallback) return;
  CheckOk(FileCallback->ReportOperation(EventIndexType::kInArcIndex, indexInArchive,
                                        UpdateNotifyOp::kReplicate));
}

bool Tkav7zUpdateCallback::GetPassword(std::string &password) const {
  CheckCallback();
  password.clear();
  TkavRef<ICryptoGetTextPassword2> crypto;
  if (Callback.QueryTo(crypto) != kS_OK || !crypto) return false;
  Int32 defined = 0;
  BSTR text = nullptr;
  const HRESULT hr = crypto->CryptoGetTextPassword2(&defined, &text);
  // Declared ahead of the result check, so the host's text is wiped and freed even when that check
  // raises.
  struct TWipeOnExit {
    BSTR &Text;
    ~TWipeOnExit() {
      if (Text == nullptr) return;
      platform::Wipe(Text, platform::BstrByteLength(Text));
      platform::FreeBstr(Text);
    }
  } wipe{text};
  CheckOk(hr);
  if (defined == 0 || text == nullptr) return false;
  std::wstring wide;
  // The length comes from the stored byte count, not from a terminator, so embedded null
  // characters are kept.
  const size_t length = platform::BstrByteLength(text) / sizeof(wchar_t);
  wide.reserve(length);
  wide.assign(text, length);
  // An empty password converts to nothing, which is still a password.
  const bool converted = length == 0 || platform::WideToMultiByte(kUtf8CodePage, wide, password);
  platform::Wipe(wide.data(), wide.size() * sizeof(wchar_t));
  if (!converted) RaiseOleSysError(kE_INVALIDARG);
  return true;
}
