/*
 * Makes a chosen call from the handler to its host fail, whichever object it lands on. The streams
 * and callbacks ask one TFaultPlan before doing their work, and the streams that the callbacks
 * make are given the same plan, so a single count runs through reads, writes and callback calls in
 * the order they happen. A test can thus move the failure through a whole open, extraction or
 * update by changing FailAt.
 */
#include "testhost/FaultHost.h"

#include <algorithm>
#include <cstring>

#include "testhost/HostBstr.h"
#include "testhost/MemoryStreams.h"

namespace testhost {

int HostCallDepth = 0;

bool TFaultPlan::Fails(const char *call, PROPID property) {
  THostScope host;
  ++Calls;
  // Equality, so just one call fails: counting from 0 with FailAt 3, two calls pass, the third
  // fails and the fourth passes again. In a run where nothing fails, Calls ends as the number of
  // places where a failure can be put.
  if (Calls != FailAt) return false;
  Failed = call;
  FailedProperty = property;
  return true;
}

HRESULT TFaultInStream::Read(void *data, UInt32 size, UInt32 *processed) {
  // Set before the plan is asked, so that a failed read reports no bytes.
  if (processed != nullptr) *processed = 0;
  if (Plan->Fails("Read")) return Plan->Code;
  THostScope host;
  // A position past the end leaves 0, where the unsigned subtraction would wrap. With 10 bytes,
  // position 8 and size 4, `left` and `n` are 2; the next read gives 0 bytes with kS_OK, which
  // marks the end.
  const UInt64 left = Position < Data.size() ? Data.size() - Position : 0;
  const UInt32 n = static_cast<UInt32>(std::min<UInt64>(size, left));
  if (n != 0) std::memcpy(data, Data.data() + Position, n);
  Position += n;
  if (processed != nullptr) *processed = n;
  return kS_OK;
}

HRESULT TFaultInStream::Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) {
  if (Plan->Fails("Seek")) return Plan->Code;
  THostScope host;
  return HostSeek(Position, Data.size(), offset, origin, newPosition);
}

HRESULT TFaultInStream::GetSize(UInt64 *size) {
  if (Plan->Fails("GetSize")) return Plan->Code;
  if (size == nullptr) return kE_POINTER;
  *size = Data.size();
  return kS_OK;
}

HRESULT TFaultOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  if (Plan->Fails("Write")) return Plan->Code;
  THostScope host;
  const Byte *p = static_cast<const Byte *>(data);
  Data.insert(Data.end(), p, p + size);
  if (processed != nullptr) *processed = size;
  return kS_OK;
}

HRESULT TFaultOpenCallback::SetTotal(const UInt64 *, const UInt64 *) {
  return Plan->Fails("Open SetTotal") ? Plan->Code : kS_OK;
}

HRESULT TFaultOpenCallback::SetCompleted(const UInt64 *, const UInt64 *) {
  return Plan->Fails("Open SetCompleted") ? Plan->Code : kS_OK;
}

HRESULT TFaultOpenCallback::GetProperty(PROPID id, PROPVARIANT *value) {
  // A null pointer is refused before the plan is asked, so such a call takes no number in the
  // count.
  if (value == nullptr) return kE_POINTER;
  value->vt = VT_EMPTY;
  if (Plan->Fails("Open GetProperty", id)) return Plan->Code;
  THostScope host;
  if (id == kpidName) {
    value->bstrVal = HostAllocBstr(Name);
    value->vt = VT_BSTR;
  }
  return kS_OK;
}

HRESULT TFaultOpenCallback::GetStream(const wchar_t *, IInStream **in) {
  if (in == nullptr) return kE_POINTER;
  *in = nullptr;
  // Without a fault the answer is kS_FALSE and a null stream: there is no further file to open.
  return Plan->Fails("Open GetStream") ? Plan->Code : kS_FALSE;
}

HRESULT TFaultExtractCallback::SetTotal(UInt64) {
  return Plan->Fails("Extract SetTotal") ? Plan->Code : kS_OK;
}

HRESULT TFaultExtractCallback::SetCompleted(const UInt64 *) {
  return Plan->Fails("Extract SetCompleted") ? Plan->Code : kS_OK;
}

HRESULT TFaultExtractCallback::GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  if (Plan->Fails("Extract GetStream")) return Plan->Code;
  THostScope host;
  // Results is not grown here, so the test must size it to the number of items beforehand.
  if (index >= Results.size()) return kE_INVALIDARG;
  CurrentIndex = index;
  // Dropped even when no new stream follows; otherwise SetOperationResult would file the previous
  // item's bytes under this index.
  Current.Reset();
  if (askMode != AskMode::kExtract) return kS_OK;
  // Given the same plan, so each Write to it can be the failing call as well.
  Current = MakeHost<TFaultOutStream>(*Plan);
  Current->AddRef();
  *out = Current.Get();
  return kS_OK;
}

HRESULT TFaultExtractCallback::PrepareOperation(Int32) {
  return Plan->Fails("Extract PrepareOperation") ? Plan->Code : kS_OK;
}

HRESULT TFaultExtractCallback::SetOperationResult(Int32 result) {
  if (Plan->Fails("Extract SetOperationResult")) return Plan->Code;
  THostScope host;
  // The call names no item, so the result goes to the index of the last GetStream that got past
  // the range check.
  Results[CurrentIndex] = result;
  // Takes the bytes out of the stream itself, so anything the handler writes to it afterwards does
  // not reach this item.
  if (Current) Data[CurrentIndex] = std::move(Current->Data);
  Current.Reset();
  return kS_OK;
}

HRESULT TFaultUpdateCallback::SetTotal(UInt64 total) {
  // A failing call returns before the base class sees it, so TUpdateCallback handles only the
  // calls that pass; the overrides below that forward to it do the same.
  if (Plan->Fails("Update SetTotal")) return Plan->Code;
  THostScope host;
  return TUpdateCallback::SetTotal(total);
}

HRESULT TFaultUpdateCallback::SetCompleted(const UInt64 *completed) {
  if (Plan->Fails("Update SetCompleted")) return Plan->Code;
  THostScope host;
  return TUpdateCallback::SetCompleted(completed);
}

HRESULT TFaultUpdateCallback::GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps,
                                                UInt32 *indexInArchive) {
  if (Plan->Fails("Update GetUpdateItemInfo")) return Plan->Code;
  THostScope host;
  return TUpdateCallback::GetUpdateItemInfo(index, newData, newProps, indexInArchive);
}

HRESULT TFaultUpdateCallback::GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) {
  // Emptied first, so the caller finds no stale value when the plan fails the call.
  if (value != nullptr) value->vt = VT_EMPTY;
  if (Plan->Fails("Update GetProperty", id)) return Plan->Code;
  THostScope host;
  return TUpdateCallback::GetProperty(index, id, value);
}

HRESULT TFaultUpdateCallback::GetStream(UInt32 index, ISequentialInStream **in) {
  if (in == nullptr) return kE_POINTER;
  *in = nullptr;
  if (Plan->Fails("Update GetStream")) return Plan->Code;
  THostScope host;
  if (index >= Items.size()) return kE_INVALIDARG;
  // Built here and not by the base class, because the reads of the item's data must count in the
  // plan too.
  THostRef<TFaultInStream> stream = MakeHost<TFaultInStream>(Items[index].Data, *Plan);
  stream->AddRef();
  *in = stream.Get();
  return kS_OK;
}

HRESULT TFaultUpdateCallback::SetOperationResult(Int32 result) {
  if (Plan->Fails("Update SetOperationResult")) return Plan->Code;
  THostScope host;
  return TUpdateCallback::SetOperationResult(result);
}

}  // namespace testhost
