// The writer's view of the host's update callback: typed reads of each update item's
// properties, with the value types the host is expected to use checked, and what the
// writer tells the host about each item, as the host's own handlers tell it: that a stream
// it asked for has been read, and which old items were copied.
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
  // Whether the item is an anti-item, the mark of a file deleted since the base archive.
  bool GetItemIsAnti(UInt32 index) const;
  std::wstring GetItemPath(UInt32 index) const;
  UInt64 GetItemSize(UInt32 index) const;
  UInt64 GetItemMTime(UInt32 index) const;
  UInt32 GetItemPosixAttrib(UInt32 index) const;
  // The host's answer unchanged: S_OK with a stream, S_FALSE to decline, or a failure.
  [[nodiscard]] HRESULT GetItemStream(UInt32 index, ISequentialInStream **stream) const;
  // After each GetItemStream, once the stream has been read or the host declined it: the
  // host counts these as files read, less those it could not open.
  void SetItemStreamDone() const;
  // An item of the opened archive copied into the new one, by its index there. Nothing
  // when the host's callback has no file interface.
  void ReportCopied(UInt32 indexInArchive);
  // The password the host was given, in UTF-8; false when it has none to give or does not
  // answer the password interface. The host's copy is wiped before it is freed; `password`
  // is the caller's to wipe.
  bool GetPassword(std::string &password) const;

 private:
  void ReadProperty(UInt32 index, PROPID id, TkavOwnedPropVariant &value) const;

  TkavRef<IArchiveUpdateCallback> Callback;
  TkavRef<IArchiveUpdateCallbackFile> FileCallback;
  bool FileCallbackAsked = false;
};
