// What the host sees of an opened PHAR. Item 0 is the stub; it has a size but no time, CRC,
// attributes or metadata flag. Directory entries (see PharDirectory.h) show their path
// without the final "/". Paths are listed with the host's own folder separator.
#include "phar/PharArchive.h"
#include "phar/PharDirectory.h"
#include "phar/PosixMode.h"
#include "platform/HostPath.h"
#include "platform/Platform.h"
#include "utils/Errors.h"
#include "utils/PropVariantSet.h"

namespace {

constexpr PROPID kpidHasMetadata = kpidUserDefined;
constexpr PROPID kpidSignature = kpidUserDefined + 1;
constexpr PROPID kpidSignatureKey = kpidUserDefined + 2;


struct TPropertyRow {
  PROPID Id;
  const wchar_t *Name;  // only for the handler's own properties
  VARTYPE Type;
};

constexpr TPropertyRow kArchiveProperties[] = {
    {kpidVolumeName, nullptr, VT_BSTR},
    {kpidUnpackVer, nullptr, VT_UI4},
    {kpidMethod, nullptr, VT_BSTR},
    {kpidHasMetadata, L"Has metadata", VT_BOOL},
    {kpidSignature, L"Signature", VT_BSTR},
    {kpidSignatureKey, L"Verified with", VT_BSTR},
    // Listed so that a host that prints only listed properties shows it.
    {kpidReadOnly, nullptr, VT_BOOL},
};

// The path and the folder flag are listed too, so that a host that prints only listed
// properties shows them.
constexpr TPropertyRow kItemProperties[] = {
    {kpidPath, nullptr, VT_BSTR},
    {kpidIsDir, nullptr, VT_BOOL},
    {kpidSize, nullptr, VT_UI8},
    {kpidPackSize, nullptr, VT_UI8},
    {kpidMTime, nullptr, VT_FILETIME},
    {kpidPosixAttrib, nullptr, VT_UI4},
    {kpidMethod, nullptr, VT_BSTR},
    {kpidCRC, nullptr, VT_UI4},
    {kpidHasMetadata, L"Has metadata", VT_BOOL},
};

template <size_t N>
void GetRowInfo(const TPropertyRow (&table)[N], UInt32 index, BSTR *name, PROPID *id,
                VARTYPE *type) {
  CheckArgument(index < N);
  const TPropertyRow &row = table[index];
  if (row.Name != nullptr) *name = platform::AllocBstr(row.Name);
  *id = row.Id;
  *type = row.Type;
}

std::wstring UpperHex(UInt32 n) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  do {
    text.insert(text.begin(), kDigits[n & 0xF]);
    n >>= 4;
  } while (n != 0);
  return text;
}

std::wstring ItemMethod(const Tkav7zPharFile &item) {
  const TPharCompressionClass c = CompressionClassOf(item.Flags);
  const std::string_view name = CompressionClassName(c);
  std::wstring text(name.begin(), name.end());
  if (c == kPharUnknownCompression) text += L" " + UpperHex(item.Flags >> 24);
  return text;
}

}  // namespace

bool Tkav7zPharArchive::IsReadOnly() const {
  if (GetErrorFlags() != 0 || GetWarningFlags() != 0) return true;
  return (GlobalFlags() & kPharSignatureFlag) != 0 && !IsVerifiableSignatureType(SigType);
}

void Tkav7zPharArchive::DoGetNumberOfArchiveProperties(UInt32 *count) {
  *count = static_cast<UInt32>(std::size(kArchiveProperties));
}

void Tkav7zPharArchive::DoGetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *id,
                                                 VARTYPE *type) {
  GetRowInfo(kArchiveProperties, index, name, id, type);
}

void Tkav7zPharArchive::DoGetArchiveProperty(PROPID id, PROPVARIANT *value) {
  switch (id) {
    case kpidVolumeName:
      if (!Alias.empty()) SetPropStringUnlessEmpty(*value, BytesToUnicode(Alias));
      break;
    case kpidUnpackVer:
      SetPropUInt32(*value, ApiVersionNumber(static_cast<Byte>(Header.ApiVersion() >> 8),
                                              static_cast<Byte>(Header.ApiVersion())));
      break;
    case kpidMethod:
      SetPropStringUnlessEmpty(*value, MethodList);
      break;
    case kpidReadOnly:
      SetPropBool(*value, IsReadOnly());
      break;
    case kpidHasMetadata:
      if (!Metadata.empty()) SetPropBool(*value, true);
      break;
    case kpidSignature:
      SetPropStringUnlessEmpty(*value, SignatureText);
      break;
    case kpidSignatureKey:
      SetPropStringUnlessEmpty(*value, SignatureKeyFile);
      break;
    default:
      break;
  }
}

void Tkav7zPharArchive::DoGetNumberOfProperties(UInt32 *count) {
  *count = static_cast<UInt32>(std::size(kItemProperties));
}

void Tkav7zPharArchive::DoGetPropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type) {
  GetRowInfo(kItemProperties, index, name, id, type);
}

void Tkav7zPharArchive::DoGetProperty(UInt32 index, PROPID id, PROPVARIANT *value) {
  CheckArgument(index < static_cast<UInt32>(ItemCount));
  const Tkav7zPharFile &item = Items[index];
  const bool isDir = IsPharDirectoryEntry(item, Header.ApiVersion());
  switch (id) {
    case kpidPath:
      SetPropStringUnlessEmpty(*value, platform::ArchivePathToHostPath(BytesToUnicode(
                                     isDir ? item.Name.substr(0, item.Name.size() - 1) : item.Name)));
      return;
    case kpidIsDir:
      SetPropBool(*value, isDir);
      return;
    case kpidSize:
      SetPropUInt64(*value, item.Size);
      return;
    case kpidPackSize:
      SetPropUInt64(*value, item.PackSize);
      return;
    case kpidMethod:
      SetPropString(*value, item.IsStub ? std::wstring(L"Store") : ItemMethod(item));
      return;
    default:
      break;
  }
  if (item.IsStub) return;
  switch (id) {
    case kpidMTime:
      SetPropFileTime(*value, item.Time * kFileTimeTicksPerSecond + kUnixEpochFileTime);
      break;
    case kpidCRC:
      SetPropUInt32(*value, item.CRC);
      break;
    case kpidPosixAttrib:
      // With its file type, as hosts apply a mode only when it has one.
      SetPropUInt32(*value, (item.Flags & kPharPermissionMask) |
                                (isDir ? kPosixDirectory : kPosixRegularFile));
      break;
    case kpidHasMetadata:
      SetPropBool(*value, !item.Metadata.empty());
      break;
    default:
      break;
  }
}
