// The host's update callback, scripted: a list of the items of the new archive, each either
// kept from the old archive, renamed, or new with its properties and bytes. It answers
// properties with the types the host uses (path VT_BSTR, is-dir VT_BOOL, size VT_UI8,
// mtime VT_FILETIME, POSIX attributes VT_UI4) and records what the handler asked and reported.
// Like the host's, it also answers the file interface through which a handler reports what
// happens to each item.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testhost/MemoryStreams.h"

namespace testhost {

constexpr UInt32 kNotInArchive = 0xFFFFFFFFu;

struct TUpdateItem {
  bool NewData = true;
  bool NewProps = true;
  UInt32 IndexInArchive = kNotInArchive;
  std::wstring Path;
  bool IsDir = false;
  bool IsAnti = false;  // a differential update's mark of a deleted file
  std::optional<UInt64> Size;  // defaults to the number of data bytes
  std::optional<UInt64> MTime;  // FILETIME as one 64-bit number
  std::optional<UInt32> PosixAttrib;
  std::vector<Byte> Data;
  bool DeclineStream = false;  // GetStream answers S_FALSE, as for a file that vanished
  TStreamFaults StreamFaults;
  bool SequentialStream = false;  // the stream cannot seek, as one from a pipe
  std::optional<std::vector<Byte>> ChangedData;  // the content after a seek back (a changed file)

  static TUpdateItem File(std::wstring path, std::vector<Byte> data);
  static TUpdateItem Dir(std::wstring path);
  static TUpdateItem Kept(UInt32 oldIndex);
  static TUpdateItem Renamed(UInt32 oldIndex, std::wstring path);
  static TUpdateItem Changed(UInt32 oldIndex, std::wstring path, std::vector<Byte> data);
  // As the host gives one: new data and properties, no size, no stream to read.
  static TUpdateItem Anti(std::wstring path);
};

// Answers the password interface as 7-Zip's console does: the password given with -p, or
// none.
class TUpdateCallback
    : public THostObject<IArchiveUpdateCallback, IArchiveUpdateCallbackFile, ICryptoGetTextPassword2> {
 public:
  TUpdateCallback() = default;
  explicit TUpdateCallback(std::vector<TUpdateItem> items) : Items(std::move(items)) {}

  HRESULT KAV_STDCALL SetTotal(UInt64 total) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *completed) override;
  HRESULT KAV_STDCALL GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps,
                                        UInt32 *indexInArchive) override;
  HRESULT KAV_STDCALL GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialInStream **in) override;
  HRESULT KAV_STDCALL SetOperationResult(Int32 result) override;
  HRESULT KAV_STDCALL GetStream2(UInt32 index, ISequentialInStream **in, UInt32 notifyOp) override;
  HRESULT KAV_STDCALL ReportOperation(UInt32 indexType, UInt32 index, UInt32 notifyOp) override;
  HRESULT KAV_STDCALL CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) override;

  std::vector<TUpdateItem> Items;
  // Answers a property instead of the item list when it returns true (odd types, errors).
  std::function<bool(UInt32 index, PROPID id, PROPVARIANT *value, HRESULT &result)> PropertyHook;
  TCallFault TotalFault, CompletedFault, InfoFault, PropertyFault, StreamFault, ResultFault,
      ReportFault;
  // False: the callback has no file interface, as in an older host.
  bool OfferFileInterface = true;

  std::vector<UInt64> Totals, Completions;
  std::vector<UInt32> InfoRequests, StreamRequests;
  std::vector<std::pair<UInt32, PROPID>> PropertyRequests;
  std::vector<Int32> OperationResults;
  // In order: "stream I" for GetStream, "result R" for SetOperationResult ("result R before
  // the end" when the last stream given was not read to its end), "report T I OP" for
  // ReportOperation.
  std::vector<std::string> Events;
  UInt32 ReportCalls = 0;
  bool PasswordGiven = false;
  std::wstring Password;
  UInt32 PasswordRequests = 0;
  std::vector<THostRef<TMemoryInStream>> StreamsGiven;

 protected:
  bool Offers(const GUID &iid) const override {
    return OfferFileInterface || !(iid == IArchiveUpdateCallbackFile::iid);
  }

 private:
  // The stream of the last GetStream, null when it was declined.
  TMemoryInStream *LastStream = nullptr;
};

}  // namespace testhost
