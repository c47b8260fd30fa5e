#include "archive/Archive.h"

#include <exception>

#include "archive/UpdateCallback.h"
#include "platform/HostErrors.h"
#include "utils/Errors.h"
#include "utils/PropVariant.h"
#include "utils/Utf8.h"

namespace {
constexpr UInt32 kUtf8CodePage = 65001;

// Outputs of every method are valid empty values, even when the method fails.
void PresetValue(PROPVARIANT *value) {
  CheckPointer(value);
  value->vt = VT_EMPTY;
}

void PresetInfo(BSTR *name, PROPID *id, VARTYPE *type) {
  CheckPointer(name);
  CheckPointer(id);
  CheckPointer(type);
  *name = nullptr;
  *id = 0;
  *type = VT_EMPTY;
}

// Holds the object's lock for the run of a call that opens or closes.
class TLockHolder {
 public:
  explicit TLockHolder(platform::RecursiveLock &lock) noexcept : Lock(lock) { Lock.Lock(); }
  ~TLockHolder() { Lock.Unlock(); }
  TLockHolder(const TLockHolder &) = delete;
  TLockHolder &operator=(const TLockHolder &) = delete;

 private:
  platform::RecursiveLock &Lock;
};

// The file-name part of a host name, and its extension, dot included.
std::wstring FileNameOf(const std::wstring &name) {
  size_t slash = name.find_last_of(L"\\:/");
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

std::wstring ExtensionOf(const std::wstring &name) {
  std::wstring file = FileNameOf(name);
  size_t dot = file.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : file.substr(dot);
}
}  // namespace

std::wstring AsciiLowerCase(const std::wstring &text) {
  std::wstring lower = text;
  for (wchar_t &c : lower)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return lower;
}

Tkav7zArchive::Tkav7zArchive(const Tkav7zArchiveClass &cls) : ArchiveClass(cls) {}

Tkav7zArchive::~Tkav7zArchive() {
  try {
    Reset();
  } catch (...) {
  }
}

HRESULT Tkav7zArchive::QueryInterfaceImpl(const GUID &iid, void **out) {
  *out = nullptr;
  UInt32 supplied = SuppliedOperations();
  if (iid == IArchiveOpenSeq::iid && !(supplied & kSuppliesOpenSeq)) return kE_NOINTERFACE;
  if (iid == IInArchiveGetStream::iid && !(supplied & kSuppliesGetStream)) return kE_NOINTERFACE;
  if (iid == IOutArchive::iid &&
      !(ArchiveClass.UpdateSupported && (supplied & (kSuppliesUpdateItems | kSuppliesWriteArchive))))
    return kE_NOINTERFACE;
  return TkavImplements::QueryInterfaceImpl(iid, out);
}

void Tkav7zArchive::Reset() {
  std::exception_ptr closeFailure;
  try {
    DoClose();
  } catch (...) {
    closeFailure = std::current_exception();
  }
  try {
    ResetOptions();
  } catch (...) {
  }
  InStream.Reset();
  SequentialStream.Reset();
  Diagnostics = {};
  ErrorType.clear();
  if (closeFailure) std::rethrow_exception(closeFailure);
}

// Open and Close hold the lock for their whole run: a property read on another thread
// (which only tries the lock) then never sees an archive half opened or half closed. A
// failed open is undone before the lock goes, for the same reason.
//
// Extract, GetStream and UpdateItems take no lock of their own. They run long and call back
// into the host, which meanwhile reads properties from other threads (its progress and
// overwrite dialogs): a lock held across them would turn those reads empty. What they read
// stays put without one, since the host never closes or reopens an archive while it extracts
// from it, reads an item stream of it or updates it. A stream from GetStream is read after
// the call has returned, where no lock of the call could guard it: such streams guard their
// reads of the archive with a lock of the format's own.
HRESULT Tkav7zArchive::Open(IInStream *stream, const UInt64 *maxCheckStartPosition,
                            IArchiveOpenCallback *callback) {
  TkavRef<IInStream> keepStream(stream);
  TkavRef<IArchiveOpenCallback> keepCallback(callback);
  TLockHolder locked(Lock);
  const HRESULT result = GuardHResult([&] {
    Reset();
    CheckPointer(stream);
    InStream = stream;
    OpenCallback = callback;
    ReadArchiveName();
    DoOpen(maxCheckStartPosition, callback);
    return kS_OK;
  });
  OpenCallback.Reset();
  if (result != kS_OK) {
    // Its own failure would only hide the open's.
    (void)GuardHResult([&] {
      Reset();
      return kS_OK;
    });
  }
  return result;
}

// The host hands no callback and no name with a stream that only goes forward.
HRESULT Tkav7zArchive::OpenSeq(ISequentialInStream *stream) {
  TkavRef<ISequentialInStream> keepStream(stream);
  TLockHolder locked(Lock);
  const HRESULT result = GuardHResult([&] {
    Reset();
    CheckPointer(stream);
    SequentialStream = stream;
    DoOpenSeq();
    return kS_OK;
  });
  if (result != kS_OK) {
    (void)GuardHResult([&] {
      Reset();
      return kS_OK;
    });
  }
  return result;
}

HRESULT Tkav7zArchive::Close() {
  TLockHolder locked(Lock);
  return GuardHResult([&] {
    Reset();
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetNumberOfItems(UInt32 *count) {
  return GuardHResult([&] {
    CheckPointer(count);
    *count = 0;
    if (IsOpen()) DoGetNumberOfItems(count);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) {
  return GuardHResult([&] {
    PresetValue(value);
    // Never wait: while another thread opens or closes, items read as empty.
    if (!Lock.TryLock()) return kS_OK;
    HRESULT result = GuardHResult([&] {
      if (IsOpen()) DoGetProperty(index, id, value);
      return kS_OK;
    });
    Lock.Unlock();
    return result;
  });
}

HRESULT Tkav7zArchive::Extract(const UInt32 *indices, UInt32 count, Int32 testMode,
                               IArchiveExtractCallback *callback) {
  TkavRef<IArchiveExtractCallback> keepCallback(callback);
  return GuardHResult([&] {
    CheckArgument(callback != nullptr);
    CheckArgument(count == kAllItems || indices != nullptr);
    if (!IsOpen()) return kE_INVALIDARG;
    DoExtract(indices, count, testMode != 0, callback);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetArchiveProperty(PROPID id, PROPVARIANT *value) {
  return GuardHResult([&] {
    PresetValue(value);
    if (!IsOpen() && id != kpidIsAltStream) return kS_OK;
    DoGetArchiveProperty(id, value);
    if (value->vt != VT_EMPTY) return kS_OK;
    switch (id) {
      case kpidError:
        SetPropStringUnlessEmpty(*value, Diagnostics.ErrorText);
        break;
      case kpidErrorType:
        SetPropStringUnlessEmpty(*value, ErrorType);
        break;
      case kpidWarning:
        SetPropStringUnlessEmpty(*value, Diagnostics.WarningText);
        break;
      case kpidErrorFlags:
        SetPropUInt32(*value, Diagnostics.ErrorFlags);
        break;
      case kpidWarningFlags:
        SetPropUInt32(*value, Diagnostics.WarningFlags);
        break;
      default:
        break;
    }
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetNumberOfProperties(UInt32 *count) {
  return GuardHResult([&] {
    CheckPointer(count);
    *count = 0;
    DoGetNumberOfProperties(count);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetPropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type) {
  return GuardHResult([&] {
    PresetInfo(name, id, type);
    DoGetPropertyInfo(index, name, id, type);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetNumberOfArchiveProperties(UInt32 *count) {
  return GuardHResult([&] {
    CheckPointer(count);
    *count = 0;
    DoGetNumberOfArchiveProperties(count);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *id,
                                              VARTYPE *type) {
  return GuardHResult([&] {
    PresetInfo(name, id, type);
    DoGetArchivePropertyInfo(index, name, id, type);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetStream(UInt32 index, ISequentialInStream **stream) {
  return GuardHResult([&] {
    CheckPointer(stream);
    *stream = nullptr;
    if (!IsOpen()) return kE_INVALIDARG;
    UInt32 count = 0;
    DoGetNumberOfItems(&count);
    if (index < count) DoGetStream(index, stream);
    return *stream ? kS_OK : kS_FALSE;
  });
}

HRESULT Tkav7zArchive::GetParent(UInt32 index, UInt32 *parent, UInt32 *parentType) {
  return GuardHResult([&] {
    CheckPointer(parent);
    CheckPointer(parentType);
    *parent = 0xFFFFFFFFu;
    *parentType = 0;
    if (IsOpen()) DoGetParent(index, parent, parentType);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetRawProp(UInt32 index, PROPID id, const void **data, UInt32 *size,
                                  UInt32 *propType) {
  return GuardHResult([&] {
    CheckPointer(data);
    CheckPointer(size);
    CheckPointer(propType);
    *data = nullptr;
    *size = 0;
    *propType = 0;
    DoGetRawProp(index, id, data, size, propType);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetNumRawProps(UInt32 *count) {
  return GuardHResult([&] {
    CheckPointer(count);
    *count = 0;
    DoGetNumRawProps(count);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetRawPropInfo(UInt32 index, BSTR *name, PROPID *id) {
  return GuardHResult([&] {
    CheckPointer(name);
    CheckPointer(id);
    *name = nullptr;
    *id = 0;
    DoGetRawPropInfo(index, name, id);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::UpdateItems(ISequentialOutStream *out, UInt32 count,
                                   IArchiveUpdateCallback *callback) {
  TkavRef<ISequentialOutStream> keepOut(out);
  TkavRef<IArchiveUpdateCallback> keepCallback(callback);
  return GuardHResult([&] {
    CheckPointer(out);
    DoUpdateItems(out, count, callback);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::GetFileTimeType(UInt32 *type) {
  return GuardHResult([&] {
    CheckPointer(type);
    *type = 0;
    DoGetFileTimeType(type);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::SetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                     UInt32 count) {
  return GuardHResult([&] {
    DoSetProperties(names, values, count);
    return kS_OK;
  });
}

HRESULT Tkav7zArchive::SetCompressCodecsInfo(ICompressCodecsInfo *info) {
  TkavRef<ICompressCodecsInfo> keepInfo(info);
  Codecs.SetCodecsInfo(info);
  return kS_OK;
}

void Tkav7zArchive::DoOpenSeq() { RaiseOleSysError(kE_NOTIMPL); }

void Tkav7zArchive::DoOpen(const UInt64 *, IArchiveOpenCallback *) { RaiseOleSysError(kE_NOTIMPL); }

void Tkav7zArchive::DoGetStream(UInt32, ISequentialInStream **) {}

void Tkav7zArchive::DoExtract(const UInt32 *, UInt32, bool, IArchiveExtractCallback *) {
  RaiseOleSysError(kE_NOTIMPL);
}

void Tkav7zArchive::DoGetNumberOfArchiveProperties(UInt32 *) {}
void Tkav7zArchive::DoGetArchivePropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) {}
void Tkav7zArchive::DoGetArchiveProperty(PROPID, PROPVARIANT *) {}
void Tkav7zArchive::DoGetNumberOfItems(UInt32 *) {}
void Tkav7zArchive::DoGetNumberOfProperties(UInt32 *) {}
void Tkav7zArchive::DoGetPropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) {}
void Tkav7zArchive::DoGetProperty(UInt32, PROPID, PROPVARIANT *) {}
void Tkav7zArchive::DoGetNumRawProps(UInt32 *) {}
void Tkav7zArchive::DoGetRawPropInfo(UInt32, BSTR *, PROPID *) {}
void Tkav7zArchive::DoGetRawProp(UInt32, PROPID, const void **, UInt32 *, UInt32 *) {}
void Tkav7zArchive::DoGetParent(UInt32, UInt32 *, UInt32 *) {}
void Tkav7zArchive::SetOption(const std::wstring &, const PROPVARIANT &) {}
void Tkav7zArchive::DoGetFileTimeType(UInt32 *) {}

void Tkav7zArchive::WriteArchive(ISequentialOutStream *, UInt32, Tkav7zUpdateCallback &) {
  RaiseOleSysError(kE_NOTIMPL);
}

void Tkav7zArchive::DoUpdateItems(ISequentialOutStream *out, UInt32 count,
                                  IArchiveUpdateCallback *callback) {
  Tkav7zUpdateCallback wrapper(callback);
  WriteArchive(out, count, wrapper);
}

namespace {
// The host passes a switch such as -mx9 as the name "x9" without a value: the name is then
// the letters, the digits its number.
bool SplitNumberSuffix(std::wstring &name, const PROPVARIANT &value, PROPVARIANT &number) {
  if (value.vt != VT_EMPTY) return false;
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= L'0' && name[digits - 1] <= L'9') --digits;
  if (digits == 0 || digits == name.size() || name.size() - digits > 9) return false;
  for (size_t i = 0; i < digits; ++i)
    if (name[i] < L'a' || name[i] > L'z') return false;
  number.vt = VT_UI4;
  number.ulVal = static_cast<UInt32>(std::stoul(name.substr(digits)));
  name.resize(digits);
  return true;
}
}  // namespace

void Tkav7zArchive::DoSetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                    UInt32 count) {
  CodePage = 0;
  CodePageGiven = false;
  ResetOptions();
  if (count == 0) return;
  CheckPointer(names);
  CheckPointer(values);
  for (UInt32 i = 0; i < count; ++i) {
    CheckPointer(names[i]);
    std::wstring name = AsciiLowerCase(names[i]);
    PROPVARIANT number{};
    const PROPVARIANT &value = SplitNumberSuffix(name, values[i], number) ? number : values[i];
    if (name == L"cp" && value.vt == VT_UI4) {
      // A code page the system does not have would leave every name to another one.
      if (!platform::HasCodePage(value.ulVal)) RaiseOleSysError(kE_INVALIDARG);
      CodePage = value.ulVal;
      CodePageGiven = true;
      continue;
    }
    // Registered whole or not at all, so that a failure here is not remembered as names the
    // format does not have.
    if (!OptionNamesRegistered) {
      OptionNames.clear();
      RegisterOptionNames();
      OptionNamesRegistered = true;
    }
    bool accepted = false;
    for (const std::wstring &known : OptionNames)
      if (known == name) accepted = true;
    if (!accepted) RaiseOleSysError(kE_INVALIDARG);
    // Whatever the format raises about a value, the host reports as a bad option; running out
    // of memory while reading one is not the value's fault.
    try {
      SetOption(name, value);
    } catch (...) {
      if (CurrentExceptionToHResult() == kE_OUTOFMEMORY) throw;
      RaiseOleSysError(kE_INVALIDARG);
    }
  }
}

void Tkav7zArchive::AddOptionName(const std::wstring &name) {
  OptionNames.push_back(AsciiLowerCase(name));
}

bool Tkav7zArchive::ReadExtensionFromCallback(bool requireText) {
  if (!OpenCallback) return false;
  TkavRef<IArchiveOpenVolumeCallback> volume;
  if (OpenCallback.QueryTo(volume) < 0 || !volume) return false;
  TkavOwnedPropVariant value;
  const HRESULT got = volume->GetProperty(kpidName, value.Out());
  if (got != kS_OK || value->vt == VT_EMPTY) return false;
  std::wstring name;
  const HRESULT converted = PropVariantToString(value.Get(), name);
  if (requireText && converted != kS_OK) return false;
  ArchiveExtension = platform::LowerCase(ExtensionOf(name));
  ArchiveFileName = platform::LowerCase(FileNameOf(name));
  ArchiveExtensionKnown = true;
  return true;
}

void Tkav7zArchive::ReadArchiveName() { ReadExtensionFromCallback(false); }

const std::wstring &Tkav7zArchive::GetArchiveExtension() {
  if (!ArchiveExtensionKnown) {
    ReadExtensionFromCallback(true);
    ArchiveExtensionKnown = true;
  }
  return ArchiveExtension;
}

const std::wstring &Tkav7zArchive::GetArchiveFileName() {
  GetArchiveExtension();
  return ArchiveFileName;
}

// Without a "cp" option names are UTF-8, as PHP writes them on every platform; a name that
// is not UTF-8 comes from an older single-byte archive and reads in the system's code page
// (on POSIX that is UTF-8 too, whose escapes give such a name's bytes back on disk).
std::wstring Tkav7zArchive::BytesToUnicode(const std::string &bytes) const {
  std::wstring text;
  if (!CodePageGiven) {
    platform::MultiByteToWide(IsValidUtf8(bytes) ? kUtf8CodePage : 0, bytes, text);
    return text;
  }
  if (CodePage != 0 && platform::MultiByteToWide(CodePage, bytes, text)) return text;
  text.clear();
  platform::MultiByteToWide(0, bytes, text);
  return text;
}

std::string Tkav7zArchive::UnicodeToBytes(const std::wstring &text) const {
  std::string bytes;
  if (text.empty()) return bytes;
  // Bytes that do not read back as the text would store another name: "?" for a character
  // the code page lacks, a look-alike letter, or the same bytes for two different names.
  if (!platform::WideToMultiByte(CodePageGiven ? CodePage : kUtf8CodePage, text, bytes) ||
      BytesToUnicode(bytes) != text)
    RaiseOleSysError(platform::kUnmappableNameError);
  return bytes;
}
