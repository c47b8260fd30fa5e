// Deciding the content of the new archive before anything is written: which old entries
// stay, which come from the host, their order, the stub supplier, header and signature type.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "phar/format/Bytes.h"
#include "phar/format/PharDirectory.h"
#include "phar/format/PharNames.h"
#include "phar/format/PosixMode.h"
#include "phar/format/SignatureKind.h"
#include "phar/handler/PharPlan.h"
#include "platform/HostErrors.h"
#include "platform/HostPath.h"
#include "utils/Errors.h"

namespace {
constexpr UInt32 kNoIndex = 0xFFFFFFFFu;
constexpr UInt32 kDefaultPermissions = 0x1B6;  // 0o666
constexpr UInt32 kDefaultDirectoryPermissions = 0x1FF;  // 0o777, as PHP's addEmptyDir
constexpr UInt32 kPosixWriteBits = 0222;
// The size the host declares for data it has not seen yet.
constexpr UInt64 kUnknownSize = ~UInt64{0};

// Never wrapped: a file from before 1970 would look newer than an edited copy of it, and
// the host would keep the archive's old content.
UInt32 UnixTime(UInt64 fileTime) {
  if (fileTime == 0) return kPharNoTime;
  if (fileTime < kUnixEpochFileTime + kFileTimeTicksPerSecond) return kPharEarliestTime;
  const UInt64 seconds = (fileTime - kUnixEpochFileTime) / kFileTimeTicksPerSecond;
  return seconds > kPharLatestTime ? kPharLatestTime : static_cast<UInt32>(seconds);
}
}  // namespace

const HRESULT kReadOnlyArchiveRefusal = platform::kWriteProtectedError;
const HRESULT kSymbolicLinkRefusal = platform::kNotSupportedError;
const HRESULT kInvalidNameRefusal = platform::kInvalidNameError;
const HRESULT kNoEntriesRefusal = platform::kNoDataLeftError;
const HRESULT kNameExistsRefusal = platform::kNameExistsError;
const HRESULT kNotUtf8NameRefusal = platform::kUnmappableNameError;
const HRESULT kStubWithoutTerminatorRefusal = platform::kNotExecutableError;

TPharPlanner::TPharPlanner(const Tkav7zPharArchive &archive, Tkav7zUpdateCallback &callback,
                           Tkav7zProgress &progress)
    : Archive(archive), Callback(callback), Progress(progress) {}

TPharUpdatePlan TPharPlanner::Make(UInt32 count, UInt32 keyType) {
  PlanItems(count);
  SortPlan();
  MarkStub();
  PrepareHeader(keyType);
  CheckManifestSize();
  CheckSomeEntryLeft();
  return std::move(Plan);
}

TPharPlannedItem &TPharPlanner::AppendPlanned() { return Plan.Items.emplace_back(); }

void TPharPlanner::PlanItems(UInt32 count) {
  Plan.Items.clear();
  Plan.Items.reserve(count);
  IInStream *oldArchive = Archive.GetInStream();
  const std::vector<Tkav7zPharFile> &oldItems = Archive.GetItems();
  const UInt32 oldCount = static_cast<UInt32>(Archive.GetItemCount());
  const UInt16 oldApiVersion = Archive.ManifestHeader().ApiVersion();
  auto oldItem = [&](UInt32 index) -> const Tkav7zPharFile & {
    // The host is expected never to name an item the archive does not have.
    if (index >= oldCount) RaiseOleSysError(kE_INVALIDARG);
    return oldItems[index];
  };

  for (UInt32 i = 0; i < count; ++i) {
    Tkav7zUpdateItemInfo info = Callback.GetUpdateItemInfo(oldArchive, i);
    if (!info.NewProps) {
      TPharPlannedItem &item = AppendPlanned();
      static_cast<Tkav7zPharFile &>(item) = oldItem(info.IndexInArchive);
      item.ArchiveIndex = static_cast<Int32>(info.IndexInArchive);
      item.UpdateIndex = -1;
      CheckOk(Progress.AddTotalBytes(item.PackSize, false));
      continue;
    }
    // An anti-item (a differential update's mark of a deleted file) has no place in a PHAR:
    // skipped, as the host's zip handler skips it, so that the entry or stub is not written.
    if (Callback.GetItemIsAnti(i)) continue;
    const bool isDir = Callback.GetItemIsDir(i);

    TPharPlannedItem &item = AppendPlanned();
    item.ArchiveIndex = -1;
    const bool amended = !info.NewData;
    // The old entry that the item renames or whose data it replaces: what the host does not
    // hand over comes from it.
    const Tkav7zPharFile *old = nullptr;
    if (amended || (oldArchive != nullptr && info.IndexInArchive != kNoIndex))
      old = &oldItem(info.IndexInArchive);
    if (amended) {
      static_cast<Tkav7zPharFile &>(item) = *old;
      // A renamed entry keeps its place among the old entries.
      item.ArchiveIndex = static_cast<Int32>(info.IndexInArchive);
      item.UpdateIndex = -1;
      item.IsDirectory = IsPharDirectoryEntry(item, oldApiVersion);
    } else {
      // New data keeps the entry's metadata, as PHP's $phar[name] = data does.
      if (old != nullptr) item.Metadata = old->Metadata;
      item.UpdateIndex = static_cast<Int32>(i);
      if (isDir) {
        // A folder is an entry of its own, as PHP's addEmptyDir writes it: no data, CRC 0.
        item.IsDirectory = true;
      } else {
        // Data that the host has not seen yet (standard input, a pipe) has no size: it is
        // staged as it arrives, and refused only once more than a 32-bit size has come.
        UInt64 size = Callback.GetItemSize(i);
        if (size == kUnknownSize) size = 0;
        if (size > 0xFFFFFFFFu) RaiseOleSysError(platform::kFileTooLargeError);
        item.Size = static_cast<UInt32>(size);
        item.PackSize = item.Size;
      }
    }
    PlanHostProperties(item, i, old, amended);
    if (amended) CheckRenamedStub(*old, item);
    CheckOk(Progress.AddTotalBytes(item.PackSize, false));
  }
  DropFilledFolders();
  CheckNameClashes();
  FixTimes();
}

// Times from the options, else no later than SOURCE_DATE_EPOCH, for kept entries too: the
// archive then holds no time that says when or where it was built. A renamed entry keeps its
// data and counts as kept.
void TPharPlanner::FixTimes() {
  TPharEntryTimes times = Archive.Options().Times;
  times.Ceiling = SourceDateEpochFromEnvironment();
  for (TPharPlannedItem &item : Plan.Items) {
    item.Time = times.StoredTime(item.Time, item.UpdateIndex == -1);
  }
}

std::string TPharPlanner::StubName() const {
  return Archive.IsOpen() && Archive.GetItemCount() > 0 ? Archive.GetItems().front().Name
                                                         : std::string(kPharStubEntryName);
}

void TPharPlanner::PlanHostProperties(TPharPlannedItem &item, UInt32 index,
                                      const Tkav7zPharFile *old, bool amended) {
  item.Name = Archive.UnicodeToBytes(platform::HostPathToArchivePath(Callback.GetItemPath(index)));
  if (item.IsDirectory && (item.Name.empty() || item.Name.back() != '/')) item.Name += '/';
  PlanName(item, old, amended);

  // A time or mode the host cannot give is no reason to fail the update.
  UInt32 time = kPharNoTime;
  try {
    time = UnixTime(Callback.GetItemMTime(index));
  } catch (const EOleSysError &) {
  }
  // A renamed entry whose time the host does not give back (the listing shows none for a
  // time at either end of the field) keeps its own.
  if (!(amended && time == kPharNoTime)) item.Time = time;
  std::optional<UInt32> mode;
  try {
    mode = Callback.GetItemPosixAttrib(index);
  } catch (const EOleSysError &) {
  }
  // A link's data is the text of its target: stored, it would become a file's content.
  if (!amended && mode && (*mode & kPosixTypeMask) == kPosixSymbolicLink)
    RaiseOleSysError(kSymbolicLinkRefusal);

  // Without a mode of the item's own, an old entry keeps its bits, as PHP keeps them when
  // it replaces an entry's data.
  const UInt32 fallback = old != nullptr ? old->Flags & kPharPermissionMask
                          : item.IsDirectory ? kDefaultDirectoryPermissions
                                             : kDefaultPermissions;
  const std::optional<UInt32> &option = Archive.Options().Permissions;
  UInt32 permissions;
  if (option && !item.IsDirectory) {
    permissions = *option;
  } else if (option) {
    // A folder can be entered wherever it can be read, so that the same option gives the
    // same folder on every system, whatever the folder's own bits were.
    permissions = *option | (*option & 0444) >> 2;
  } else if (!mode) {
    permissions = fallback;
  } else if (platform::IsInventedPosixMode(*mode)) {
    // Not the item's mode: a renamed entry keeps its own bits; other items get the
    // fallback without the write bits when the host marks them read-only.
    permissions = amended ? fallback : fallback & (*mode | ~kPosixWriteBits);
  } else {
    permissions = *mode & kPharPermissionMask;
  }
  // An amended entry keeps its compression bits: they describe the data copied unchanged.
  item.Flags = amended ? (item.Flags & ~kPharPermissionMask) | permissions : permissions;
}

// A name the host gives goes in only as PHP reads it back (PharNames.h). An old entry that
// keeps its name keeps it as it is, whatever PHP makes of it; the stub's own names are no
// entries' names. The Windows host's separators are "/" by now.
void TPharPlanner::PlanName(TPharPlannedItem &item, const Tkav7zPharFile *old,
                            bool amended) const {
  const bool stubName = item.Name == kPharStubEntryName || item.Name == kPharStubAlternativeName;
  // New data for a stub name supplies the stub, unless it replaces an ordinary entry.
  item.StubCandidate = !amended && stubName && (old == nullptr || old->IsStub);
  if (old != nullptr && !old->IsStub && item.Name == old->Name) return;
  item.NewName = true;
  if (item.StubCandidate) return;
  HRESULT refusal = kS_OK;
  switch (NormalizePharName(item.Name, item.IsDirectory)) {
    case TPharNameCheck::kAccepted: return;
    case TPharNameCheck::kNotUtf8: refusal = kNotUtf8NameRefusal; break;
    case TPharNameCheck::kInvalid: refusal = kInvalidNameRefusal; break;
  }
  // A new folder with files in it gets no entry (DropFilledFolders): its name counts only if
  // it stays, as the folder ".phar" of an extracted ".phar/stub.php" does not.
  if (item.IsDirectory && !amended) {
    item.NameRefusal = refusal;
    return;
  }
  RaiseOleSysError(refusal);
}

// The stub is item 0, listed under StubName(), not an entry: renamed it would be lost (the
// archive has no place for its name), and an entry renamed to the stub's name would stand
// beside it under its name, extracted over it. New data under a stub name (a "_STUB_" file
// the host adds) replaces the stub (MarkStub).
void TPharPlanner::CheckRenamedStub(const Tkav7zPharFile &old,
                                    const TPharPlannedItem &item) const {
  const std::string stubName = StubName();
  const bool stubRenamed = old.IsStub && item.Name != old.Name;
  const bool renamedToStub = !old.IsStub && item.Name == stubName && old.Name != stubName;
  if (stubRenamed || renamedToStub) RaiseOleSysError(kInvalidNameRefusal);
}

// One name, one entry: a name the host gives must not be another entry's, nor make a file of a
// folder or a folder of a file, as PHP's copy() refuses a name that exists. Entries that keep
// their names are not judged among themselves: an old archive's twins stay as they were.
void TPharPlanner::CheckNameClashes() const {
  auto key = [](std::string_view name) {
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return name;
  };
  std::unordered_map<std::string_view, int> names;
  std::unordered_set<std::string_view> folders;
  std::unordered_set<std::string_view> files;
  bool anyNew = false;
  for (const TPharPlannedItem &item : Plan.Items) {
    if (item.IsStub || item.StubCandidate) continue;
    anyNew = anyNew || item.NewName;
    const std::string_view name = key(item.Name);
    ++names[name];
    if (name.size() == item.Name.size()) files.insert(name);
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
      folders.insert(name.substr(0, slash));
  }
  if (!anyNew) return;
  for (const TPharPlannedItem &item : Plan.Items) {
    if (!item.NewName || item.IsStub || item.StubCandidate) continue;
    const std::string_view name = key(item.Name);
    bool clash = names[name] > 1 || (name.size() == item.Name.size() && folders.count(name) != 0);
    for (size_t slash = name.find('/'); !clash && slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
      clash = files.count(name.substr(0, slash)) != 0;
    if (clash) RaiseOleSysError(kNameExistsRefusal);
  }
}

// PHP writes no entry for a folder that has files in it; neither does the writer for a new
// one. An old directory entry stays as it was. A new folder left whose name PHP would not
// read back is refused now.
void TPharPlanner::DropFilledFolders() {
  std::unordered_set<std::string> parents;
  for (const TPharPlannedItem &item : Plan.Items) {
    const std::string &name = item.Name;
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1))
      parents.insert(name.substr(0, slash + 1));
  }
  std::erase_if(Plan.Items, [&](const TPharPlannedItem &item) {
    return item.IsDirectory && item.UpdateIndex != -1 && parents.count(item.Name) != 0;
  });
  for (const TPharPlannedItem &item : Plan.Items)
    if (item.NameRefusal != kS_OK) RaiseOleSysError(item.NameRefusal);
}

void TPharPlanner::SortPlan() {
  auto key = [](const TPharPlannedItem &f) {
    return std::pair<UInt32, UInt32>(static_cast<UInt32>(f.ArchiveIndex),
                                     static_cast<UInt32>(f.UpdateIndex));
  };
  std::stable_sort(Plan.Items.begin(), Plan.Items.end(),
                   [&](const TPharPlannedItem &a, const TPharPlannedItem &b) {
                     return key(a) < key(b);
                   });
}

// Only new data under a stub name replaces the stub: ".phar/stub.php" (PHP's own name for it,
// under which it is listed beside an entry "_STUB_") before "_STUB_", which then stays an
// entry. Otherwise the old stub stays, also when the host leaves it out (a deletion, a
// synchronizing update, an anti-item): an archive always has one, and losing it would make
// the tool that the archive is stop running. An entry that the host keeps under a stub name is
// an ordinary entry.
void TPharPlanner::MarkStub() {
  auto begin = Plan.Items.begin();
  auto end = Plan.Items.end();
  auto candidate = [&](std::string_view name) {
    return std::find_if(begin, end, [&](const TPharPlannedItem &f) {
      return f.StubCandidate && f.Name == name;
    });
  };
  auto supplier = candidate(kPharStubAlternativeName);
  if (supplier == end) supplier = candidate(kPharStubEntryName);
  if (supplier != end) {
    supplier->IsStub = true;
    const TPharPlannedItem *chosen = &*supplier;
    for (auto it = begin; it != end; ++it) {
      // A second file under PHP's name of the stub would be an entry PHP cannot reach.
      if (&*it != chosen && it->StubCandidate && it->Name == kPharStubAlternativeName)
        RaiseOleSysError(kInvalidNameRefusal);
      it->StubCandidate = false;
    }
    // The old stub, kept by the host, gives way.
    std::erase_if(Plan.Items,
                  [&](const TPharPlannedItem &item) { return item.IsStub && &item != chosen; });
    return;
  }
  for (auto it = begin; it != end; ++it) it->StubCandidate = false;
  if (std::any_of(begin, end, [](const TPharPlannedItem &f) { return f.IsStub; })) return;
  if (!Archive.IsOpen() || Archive.GetItemCount() == 0) return;
  // The old stub, kept in front of everything, as the sort would have put it.
  TPharPlannedItem stub;
  static_cast<Tkav7zPharFile &>(stub) = Archive.GetItems().front();
  stub.ArchiveIndex = 0;
  stub.UpdateIndex = -1;
  CheckOk(Progress.AddTotalBytes(stub.PackSize, false));
  Plan.Items.insert(begin, std::move(stub));
}

void TPharPlanner::PrepareHeader(UInt32 keyType) {
  const bool open = Archive.IsOpen();
  TPharManifestHeader &header = Plan.Header;
  header = open ? Archive.ManifestHeader() : TPharManifestHeader{};
  header.SetEntryCount(0);
  Plan.Alias = open ? Archive.OpenedArchive().Alias : Archive.Options().Alias;
  if (open) Plan.Metadata = Archive.OpenedArchive().Metadata;
  UInt32 type = kPharSignatureSHA256;
  if (!open) {
    header.SetApiVersion(
        static_cast<UInt16>(kPharNewApiVersion[0] << 8 | kPharNewApiVersion[1]));
  } else if (Archive.GlobalFlags() & kPharSignatureFlag) {
    type = Archive.SignatureType();
  }
  if (Archive.Options().SignatureType != 0) type = Archive.Options().SignatureType;
  header.SetGlobalFlags(header.GlobalFlags() | kPharSignatureFlag);
  // Readers know directory entries from API version 1.1.1 on.
  const bool hasDirectory =
      std::any_of(Plan.Items.begin(), Plan.Items.end(),
                  [](const TPharPlannedItem &f) { return f.IsDirectory && !f.IsStub; });
  if (hasDirectory && header.ApiVersion() < kPharFirstDirectoryApiVersion)
    header.SetApiVersion(kPharFirstDirectoryApiVersion);
  if (keyType != 0)
    type = keyType;
  else if (!IsWritableSignatureType(type, false))
    type = kPharSignatureSHA256;
  Plan.SignatureType = type;
}

// With a key the archive gets an OpenSSL type: the option's, else the old archive's, else
// OpenSSL with SHA-256. An OpenSSL type without a key, or a key with a digest type, is
// refused: neither says what to write. 0 without a key.
UInt32 KeySignatureType(const Tkav7zPharArchive &archive) {
  const bool withKey = !archive.Options().KeyFile.empty();
  const UInt32 option = archive.Options().SignatureType;
  if (!withKey) {
    if (FindOpenSSLSignatureType(option) != nullptr) RaiseOleSysError(kE_INVALIDARG);
    return 0;
  }
  if (option != 0) {
    if (FindOpenSSLSignatureType(option) == nullptr) RaiseOleSysError(kE_INVALIDARG);
    return option;
  }
  const UInt32 old =
      archive.IsOpen() && (archive.GlobalFlags() & kPharSignatureFlag) ? archive.SignatureType() : 0;
  return FindOpenSSLSignatureType(old) != nullptr ? old : kPharSignatureOpenSSLSHA256;
}

// PHP opens no manifest over its cap. The planned records tell the size before a byte is
// written; entries the host withholds later only make it smaller.
void TPharPlanner::CheckManifestSize() const {
  UInt64 size = ManifestStartSize(Plan.Alias.size(), Plan.Metadata.size());
  for (const TPharPlannedItem &item : Plan.Items)
    if (!item.IsStub) size += EntryRecordSize(item);
  if (size > kPharMaxManifestSize) RaiseOleSysError(platform::kFileTooLargeError);
}

// PHP opens no archive without entries ("Phars must have at least 1 entry"): an update that
// would leave only the stub (the last entry deleted, nothing to add) is refused and the old
// archive stays as it was.
void TPharPlanner::CheckSomeEntryLeft() const {
  if (std::none_of(Plan.Items.begin(), Plan.Items.end(),
                   [](const TPharPlannedItem &f) { return !f.IsStub; }))
    RaiseOleSysError(kNoEntriesRefusal);
}
