// The host's extract callback. For each item it hands out an output stream that collects
// the bytes (none in test and skip modes, as the host does), and it records the order of
// the calls, the ask modes and the operation results. Each method can be made to fail.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "testhost/MemoryStreams.h"

namespace testhost {

// The operation results a handler may report for an item: the ones the host has words for.
inline bool KnownOperationResult(Int32 r) {
  return r == OperationResult::kOK || r == OperationResult::kUnsupportedMethod ||
         r == OperationResult::kDataError || r == OperationResult::kCRCError ||
         r == OperationResult::kUnavailable || r == OperationResult::kUnexpectedEnd;
}

enum class TExtractCall { SetTotal, SetCompleted, GetStream, PrepareOperation, SetOperationResult };

struct TExtractEvent {
  TExtractCall Call;
  UInt32 Index = 0;   // GetStream
  Int32 Value = 0;    // ask mode or operation result
  UInt64 Number = 0;  // progress values
  bool HasNumber = false;
};

class TExtractCallback : public THostObject<IArchiveExtractCallback, IArchiveExtractCallbackMessage2> {
 public:
  // A result that belongs to no item, as the host takes the end of an archive read in one pass.
  HRESULT KAV_STDCALL ReportExtractResult(UInt32 indexType, UInt32 index, Int32 result) override;
  HRESULT KAV_STDCALL SetTotal(UInt64 total) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *completed) override;
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) override;
  HRESULT KAV_STDCALL PrepareOperation(Int32 askMode) override;
  HRESULT KAV_STDCALL SetOperationResult(Int32 result) override;

  // The bytes written to item `index`; empty when it got no stream.
  const std::vector<Byte> &Written(UInt32 index) const;
  std::vector<Int32> AskModes() const;
  std::vector<Int32> Results() const;
  std::vector<UInt32> StreamIndices() const;

  std::set<UInt32> NullStreamFor;   // items for which GetStream answers S_OK with no stream
  bool StreamsInTestMode = false;   // a stream in test mode too, as a host hashing what it tests
  TStreamFaults OutStreamFaults;    // applied to every stream handed out
  TCallFault TotalFault, CompletedFault, GetStreamFault, PrepareFault, ResultFault;

  // The results ReportExtractResult was given (index type 0 only; another fails the test).
  std::vector<Int32> EndResults;
  // Without the interface, as a host too old for it.
  bool OfferEndResults = true;

  std::vector<TExtractEvent> Events;
  std::map<UInt32, THostRef<TMemoryOutStream>> Streams;

 protected:
  bool Offers(const GUID &iid) const override {
    return OfferEndResults || !(iid == IArchiveExtractCallbackMessage2::iid);
  }

 private:
  UInt32 Count(TExtractCall call) const;
};

}  // namespace testhost
