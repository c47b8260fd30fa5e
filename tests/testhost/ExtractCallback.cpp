/*
 * Plays the receiving side of an extraction, logging progress, stream and result calls in Events.
 * Faults and the query methods both work from that log: a call's number is the count of its kind
 * so far, so the event has to be pushed before Hits is asked. Streams keeps a reference to each
 * output stream, so its bytes stay readable after the handler lets go. Results that belong to no
 * item go to EndResults instead.
 */
#include "testhost/ExtractCallback.h"

namespace testhost {

UInt32 TExtractCallback::Count(TExtractCall call) const {
  UInt32 n = 0;
  for (const TExtractEvent &e : Events) n += e.Call == call;
  return n;
}

HRESULT TExtractCallback::SetTotal(UInt64 total) {
  Events.push_back({TExtractCall::SetTotal, 0, 0, total, true});
  return TotalFault.Hits(Count(TExtractCall::SetTotal)) ? TotalFault.Result : kS_OK;
}

HRESULT TExtractCallback::SetCompleted(const UInt64 *completed) {
  // A null pointer is logged as 0 with HasNumber false, which tells it from a real progress of 0.
  Events.push_back({TExtractCall::SetCompleted, 0, 0, completed ? *completed : 0, completed != nullptr});
  return CompletedFault.Hits(Count(TExtractCall::SetCompleted)) ? CompletedFault.Result : kS_OK;
}

HRESULT TExtractCallback::GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  Events.push_back({TExtractCall::GetStream, index, askMode});
  if (GetStreamFault.Hits(Count(TExtractCall::GetStream))) return GetStreamFault.Result;
  const bool wanted =
      askMode == AskMode::kExtract || (askMode == AskMode::kTest && StreamsInTestMode);
  // Success without a stream: the handler has to read the null pointer as nothing to write.
  if (!wanted || NullStreamFor.count(index) != 0) return kS_OK;
  THostRef<TMemoryOutStream> stream = MakeHost<TMemoryOutStream>(OutStreamFaults);
  // A second request for the same index replaces the stream, so Written then shows only the later
  // one's bytes.
  Streams[index] = stream;
  stream->AddRef();
  *out = stream.Get();
  return kS_OK;
}

HRESULT TExtractCallback::PrepareOperation(Int32 askMode) {
  Events.push_back({TExtractCall::PrepareOperation, 0, askMode});
  return PrepareFault.Hits(Count(TExtractCall::PrepareOperation)) ? PrepareFault.Result : kS_OK;
}

HRESULT TExtractCallback::SetOperationResult(Int32 result) {
  Events.push_back({TExtractCall::SetOperationResult, 0, result});
  return ResultFault.Hits(Count(TExtractCall::SetOperationResult)) ? ResultFault.Result : kS_OK;
}

HRESULT TExtractCallback::ReportExtractResult(UInt32 indexType, UInt32, Int32 result) {
  if (indexType != ExtractEventIndexType::kNoIndex) return kE_INVALIDARG;
  EndResults.push_back(result);
  return kS_OK;
}

const std::vector<Byte> &TExtractCallback::Written(UInt32 index) const {
  // Static because a reference to it is returned and must outlive the call.
  static const std::vector<Byte> kNothing;
  auto it = Streams.find(index);
  return it == Streams.end() ? kNothing : it->second->Data;
}

std::vector<Int32> TExtractCallback::AskModes() const {
  std::vector<Int32> v;
  // GetStream events carry an ask mode too, but only PrepareOperation is counted here.
  for (const TExtractEvent &e : Events)
    if (e.Call == TExtractCall::PrepareOperation) v.push_back(e.Value);
  return v;
}

std::vector<Int32> TExtractCallback::Results() const {
  std::vector<Int32> v;
  for (const TExtractEvent &e : Events)
    if (e.Call == TExtractCall::SetOperationResult) v.push_back(e.Value);
  return v;
}

std::vector<UInt32> TExtractCallback::StreamIndices() const {
  std::vector<UInt32> v;
  // Includes requests that failed by GetStreamFault or got no stream, and repeats an index asked
  // for twice.
  for (const TExtractEvent &e : Events)
    if (e.Call == TExtractCall::GetStream) v.push_back(e.Index);
  return v;
}

}  // namespace testhost
