// The writer's view of the host's update callback: typed reads of each update item's
// properties, with the value types the host is expected to use checked.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"
#include "utils/PropVariant.h"

struct Tkav7zUpdateItemInfo {
  bool Defined = false;
  UInt32 Index = 0;
  bool NewData = false;
  bool NewProps = false;
  UInt32 IndexInArchive = 0xFFFFFFFFu;
};

class Tkav7zUpdateCallback {
 public:
  explicit Tkav7zUpdateCallback(IArchiveUpdateCallback *callback) : Callback(callback) {}

  IArchiveUpdateCallback *GetCallback() const noexcept { return Callback.Get(); }

  void CheckCallback() const;
  // oldArchive: the open archive's stream, or null when a new archive is made.
  Tkav7zUpdateItemInfo GetUpdateItemInfo(IInStream *oldArchive, UInt32 index) const;
  bool GetItemIsDir(UInt32 index) const;
  std::wstring GetItemPath(UInt32 index) const;
  UInt64 GetItemSize(UInt32 index) const;
  UInt64 GetItemMTime(UInt32 index) const;
  UInt32 GetItemPosixAttrib(UInt32 index) const;
  // The host's answer unchanged: S_OK with a stream, S_FALSE to decline, or a failure.
  [[nodiscard]] HRESULT GetItemStream(UInt32 index, ISequentialInStream **stream) const;

 private:
  void ReadProperty(UInt32 index, PROPID id, TkavOwnedPropVariant &value) const;

  TkavRef<IArchiveUpdateCallback> Callback;
};
