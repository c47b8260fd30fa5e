// Deciding the content of the new archive before anything is written: which old entries
// stay, which come from the host, their order, the stub supplier, header and signature type.
#include <algorithm>

#include "phar/Bytes.h"
#include "phar/PharWriter.h"
#include "platform/HostPath.h"
#include "utils/Errors.h"

namespace {
constexpr UInt32 kNoIndex = 0xFFFFFFFFu;
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DFu);
constexpr UInt32 kDefaultPermissions = 0x1B6;  // 0o666
// FILETIME of 1970-01-01 00:00:00 UTC, in 100-nanosecond units since 1601.
constexpr UInt64 kUnixEpochFileTime = 116444736000000000ull;
constexpr UInt64 kFileTimeUnitsPerSecond = 10000000ull;
constexpr std::string_view kStubName = "_STUB_";

UInt32 UnixTime(UInt64 fileTime) {
  if (fileTime == 0) return 0;
  return static_cast<UInt32>((fileTime - kUnixEpochFileTime) / kFileTimeUnitsPerSecond);
}
}  // namespace

Tkav7zPharFile &TPharWriter::AppendPlanned() {
  Tkav7zPharFile &item = NewItems[static_cast<size_t>(NewItemCount++)];
  ClearPharFile(item);
  return item;
}

void TPharWriter::PlanItems(UInt32 count) {
  NewItems.assign(count, Tkav7zPharFile{});
  NewItemCount = 0;
  IInStream *oldArchive = Archive.GetInStream();
  const std::vector<Tkav7zPharFile> &oldItems = Archive.GetItems();
  const UInt32 oldCount = static_cast<UInt32>(Archive.GetItemCount());
  auto oldItem = [&](UInt32 index) -> const Tkav7zPharFile & {
    // The host is expected never to name an item the archive does not have.
    if (index >= oldCount) RaiseOleSysError(kE_INVALIDARG);
    return oldItems[index];
  };

  for (UInt32 i = 0; i < count; ++i) {
    Tkav7zUpdateItemInfo info = Callback.GetUpdateItemInfo(oldArchive, i);
    if (!info.NewProps) {
      Tkav7zPharFile &item = AppendPlanned();
      item = oldItem(info.IndexInArchive);
      item.ArchiveIndex = static_cast<Int32>(info.IndexInArchive);
      item.UpdateIndex = -1;
      item.Skipped = false;
      CheckOk(Progress->AddTotalBytes(item.PackSize, false));
      continue;
    }
    if (Callback.GetItemIsDir(i)) continue;

    Tkav7zPharFile &item = AppendPlanned();
    item.ArchiveIndex = -1;
    const bool amended = !info.NewData;
    if (amended) {
      item = oldItem(info.IndexInArchive);
      // A renamed entry keeps its place among the old entries.
      item.ArchiveIndex = static_cast<Int32>(info.IndexInArchive);
      item.UpdateIndex = -1;
      item.Skipped = false;
    } else {
      UInt64 size = Callback.GetItemSize(i);
      if (size > 0xFFFFFFFFu) RaiseOleSysError(kFileTooLarge);
      item.Size = static_cast<UInt32>(size);
      item.PackSize = item.Size;
      item.UpdateIndex = static_cast<Int32>(i);
    }
    PlanHostProperties(item, i, amended);
    CheckOk(Progress->AddTotalBytes(item.PackSize, false));
  }
}

void TPharWriter::PlanHostProperties(Tkav7zPharFile &item, UInt32 index, bool amended) {
  item.Name = Archive.UnicodeToBytes(platform::HostPathToArchivePath(Callback.GetItemPath(index)));

  // A time or mode the host cannot give is no reason to fail the update.
  try {
    item.Time = UnixTime(Callback.GetItemMTime(index));
  } catch (const EOleSysError &) {
    item.Time = 0;
  }
  UInt32 permissions = Archive.OptionPermissions;
  if (permissions == 0) {
    try {
      permissions = Callback.GetItemPosixAttrib(index) & kPharPermissionMask;
    } catch (const EOleSysError &) {
      permissions = kDefaultPermissions;
    }
  }
  // An amended entry keeps its compression bits: they describe the data copied unchanged.
  item.Flags = amended ? (item.Flags & ~kPharPermissionMask) | permissions : permissions;
}

void TPharWriter::SortPlan() {
  auto key = [](const Tkav7zPharFile &f) {
    return std::pair<UInt32, UInt32>(static_cast<UInt32>(f.ArchiveIndex),
                                     static_cast<UInt32>(f.UpdateIndex));
  };
  std::stable_sort(NewItems.begin(), NewItems.begin() + NewItemCount,
                   [&](const Tkav7zPharFile &a, const Tkav7zPharFile &b) { return key(a) < key(b); });
}

void TPharWriter::MarkStub() {
  auto end = NewItems.begin() + NewItemCount;
  if (std::any_of(NewItems.begin(), end, [](const Tkav7zPharFile &f) { return f.IsStub; }))
    return;
  auto named = std::find_if(NewItems.begin(), end,
                            [](const Tkav7zPharFile &f) { return f.Name == kStubName; });
  if (named != end) named->IsStub = true;
}

void TPharWriter::PrepareHeader() {
  const bool open = Archive.IsOpen();
  if (open) {
    std::copy(Archive.HeaderBytes(), Archive.HeaderBytes() + kPharManifestHeaderSize, NewHeader);
  } else {
    std::fill(std::begin(NewHeader), std::end(NewHeader), Byte{0});
  }
  SetUi32(NewHeader, 0);
  UInt32 type = kPharSignatureSHA256;
  if (!open) {
    NewHeader[4] = kPharNewApiVersion[0];
    NewHeader[5] = kPharNewApiVersion[1];
    SetUi32(NewHeader + 6, 0);
  } else if (Archive.GlobalFlags() & kPharSignatureFlag) {
    type = Archive.SignatureType();
  }
  if (Archive.OptionSignatureType != 0) type = Archive.OptionSignatureType;
  SetUi32(NewHeader + 6, GetUi32(NewHeader + 6) | kPharSignatureFlag);
  if (!IsVerifiableSignatureType(type)) type = kPharSignatureSHA256;
  SignatureType = type;
  SignatureMagic = kPharSignatureMagic;
}
