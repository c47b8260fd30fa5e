// What the host sees of an opened PHAR. Item 0 is the stub; it has a size but no time, CRC,
// attributes or metadata flag. Directory entries (see PharDirectory.h) show their path
// without the final "/". Paths are listed with the host's own folder separator.
//
// Attributes are given twice, as the host's own handlers give them for archives made on
// Unix: the mode as POSIX attributes, and Windows attributes that carry the mode in their
// high half (the Windows host shows and applies only those: read-only, folder).
//
// Metadata, PHP's serialize() text, is shown as a comment: read into a tree, never
// unserialized, with the classes of the objects it holds beside it (PharMetadata.h).

#include <algorithm>
#include <chrono>

#include "hashing/BytesToHex.h"
#include "phar/format/CompressionKind.h"
#include "phar/format/PharDirectory.h"
#include "phar/format/PosixMode.h"
#include "phar/format/SignatureKind.h"
#include "phar/handler/PharArchive.h"
#include "phar/inspect/PharMetadata.h"
#include "phar/inspect/PharRequirements.h"
#include "platform/HostPath.h"
#include "platform/Platform.h"
#include "utils/Errors.h"
#include "utils/PropVariantSet.h"

namespace {

constexpr PROPID kpidHasMetadata = kpidUserDefined;
constexpr PROPID kpidSignature = kpidUserDefined + 1;
constexpr PROPID kpidSignatureKey = kpidUserDefined + 2;
constexpr PROPID kpidSignatureKeyFingerprint = kpidUserDefined + 3;
constexpr PROPID kpidMetadataObjects = kpidUserDefined + 4;
constexpr PROPID kpidRequirements = kpidUserDefined + 5;
constexpr UInt32 kPosixWriteBits = 0222;

struct TPropertyRow {
  PROPID Id;
  const wchar_t *Name;  // only for the handler's own properties
  VARTYPE Type;
};

// The physical size is answered but not listed: the host shows it of its own accord.
constexpr TPropertyRow kArchiveProperties[] = {
    {kpidVolumeName, nullptr, VT_BSTR},
    {kpidUnpackVer, nullptr, VT_UI4},
    {kpidMethod, nullptr, VT_BSTR},
    {kpidRequirements, L"Requires", VT_BSTR},
    {kpidHasMetadata, L"Has metadata", VT_BOOL},
    {kpidComment, nullptr, VT_BSTR},
    {kpidMetadataObjects, L"Metadata objects", VT_BSTR},
    {kpidSignature, L"Signature", VT_BSTR},
    {kpidSignatureKey, L"Verified with", VT_BSTR},
    {kpidSignatureKeyFingerprint, L"Key fingerprint", VT_BSTR},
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
    {kpidAttrib, nullptr, VT_UI4},
    {kpidPosixAttrib, nullptr, VT_UI4},
    {kpidMethod, nullptr, VT_BSTR},
    {kpidCRC, nullptr, VT_UI4},
    {kpidHasMetadata, L"Has metadata", VT_BOOL},
    {kpidComment, nullptr, VT_BSTR},
    {kpidMetadataObjects, L"Metadata objects", VT_BSTR},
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

std::wstring ItemMethod(const Tkav7zPharFile &item) {
  const TPharCompressionClass c = CompressionClassOf(item.Flags);
  const std::string_view name = CompressionClassName(c);
  std::wstring text(name.begin(), name.end());
  if (c == kPharUnknownCompression) text += L" " + NumberToHex(item.Flags >> 24);
  return text;
}

void SetMetadataText(PROPVARIANT &value, const std::string &metadata) {
  if (!metadata.empty()) SetPropString(value, MetadataCommentText(metadata));
}

// As 7-Zip makes them from a Unix mode: read-only when no one may write.
UInt32 WindowsAttributes(UInt32 posixMode, bool isDir) {
  UInt32 attributes = kWinAttribUnixExtension | (posixMode << 16);
  if (isDir) attributes |= kWinAttribDirectory;
  if ((posixMode & kPosixWriteBits) == 0) attributes |= kWinAttribReadOnly;
  return attributes;
}

}  // namespace

// A time at either end of the field is no time the host can compare a file with: 0 is none
// at all, the others stand for any time before 1970 or after 2106. The host compares a
// missing time as the archive file's own, so that a file of the same size edited before
// the archive was last written would count as unchanged; the zero FILETIME, which it shows
// as no time, makes it take every file beside such an entry as newer. Extracted, an entry
// without a time gets the current one (what PHP's extractTo gives it), the others the
// nearest time the field holds.
UInt64 Tkav7zPharArchive::ItemFileTime(UInt32 time) const {
  const bool comparable = time != kPharNoTime && time != kPharEarliestTime && time != kPharLatestTime;
  if (!comparable && !Extracting) return 0;
  if (time == kPharNoTime) {
    using Ticks = std::chrono::duration<Int64, std::ratio<1, kFileTimeTicksPerSecond>>;
    const Int64 now =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
    return kUnixEpochFileTime + static_cast<UInt64>(std::max<Int64>(now, 0));
  }
  return time * kFileTimeTicksPerSecond + kUnixEpochFileTime;
}

bool Tkav7zPharArchive::IsReadOnly(bool withKey) const {
  // An archive from a stream that only goes forward cannot be read again to copy it.
  if (Sequential()) return true;
  if (GetErrorFlags() != 0) return true;
  // The one warning a key overrides: a tampered archive has an error, not a warning.
  const bool unchecked = withKey && Opened.SignatureUnchecked && FindOpenSSLSignatureType(Opened.SigType);
  if (GetWarningFlags() != 0 && !(unchecked && GetWarningFlags() == (1u << kErrorFlagBitUnsupportedFeature)))
    return true;
  return (GlobalFlags() & kPharSignatureFlag) != 0 && !IsWritableSignatureType(Opened.SigType, withKey);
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
    case kpidPhySize:
      // Of a forward stream known only once the extraction has read it to its end: the host
      // reads it again then (and would take a size given earlier for one past the end).
      if (!Sequential() || SequentialFinished)
        SetPropUInt64(*value, Opened.PhysicalSize);
      break;
    case kpidVolumeName:
      if (!Opened.Alias.empty()) SetPropStringUnlessEmpty(*value, BytesToUnicode(Opened.Alias));
      break;
    case kpidUnpackVer:
      SetPropUInt32(*value, ApiVersionNumber(static_cast<Byte>(Opened.Header.ApiVersion() >> 8),
                                              static_cast<Byte>(Opened.Header.ApiVersion())));
      break;
    case kpidMethod:
      SetPropStringUnlessEmpty(*value, Opened.MethodList);
      break;
    case kpidReadOnly:
      SetPropBool(*value, IsReadOnly());
      break;
    case kpidHasMetadata:
      if (!Opened.Metadata.empty()) SetPropBool(*value, true);
      break;
    case kpidComment:
      SetMetadataText(*value, Opened.Metadata);
      break;
    case kpidMetadataObjects:
      SetPropStringUnlessEmpty(*value, MetadataObjectsText(Opened.Metadata));
      break;
    case kpidRequirements:
      SetPropString(*value, PharRequirementsText(
                                (GlobalFlags() & kPharSignatureFlag) != 0 ? Opened.SigType : 0, Items));
      break;
    case kpidSignature:
      SetPropStringUnlessEmpty(*value, Opened.SignatureText);
      break;
    case kpidSignatureKey:
      SetPropStringUnlessEmpty(*value, Opened.SignatureKeyFile);
      break;
    case kpidSignatureKeyFingerprint:
      SetPropStringUnlessEmpty(*value, Opened.SignatureKeyFingerprint);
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
  const bool isDir = IsPharDirectoryEntry(item, Opened.Header.ApiVersion());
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
  // With its file type, as hosts apply a mode only when it has one.
  const UInt32 mode =
      (item.Flags & kPharPermissionMask) | (isDir ? kPosixDirectory : kPosixRegularFile);
  switch (id) {
    case kpidMTime:
      SetPropFileTime(*value, ItemFileTime(item.Time));
      break;
    case kpidCRC:
      SetPropUInt32(*value, item.CRC);
      break;
    case kpidPosixAttrib:
      SetPropUInt32(*value, mode);
      break;
    case kpidAttrib:
      SetPropUInt32(*value, WindowsAttributes(mode, isDir));
      break;
    case kpidHasMetadata:
      SetPropBool(*value, !item.Metadata.empty());
      break;
    case kpidComment:
      SetMetadataText(*value, item.Metadata);
      break;
    case kpidMetadataObjects:
      SetPropStringUnlessEmpty(*value, MetadataObjectsText(item.Metadata));
      break;
    default:
      break;
  }
}
