// Host objects for fault injection: streams and callbacks that count every call they get in
// one shared plan, across all of them, and fail the k-th call with a chosen code. A test runs
// an operation for k = 1, 2, ... until the operation ends without reaching k, so that every
// host call the operation makes has failed once.
//
// While one of these objects runs host code of its own, it says so in HostCallDepth, so that
// an allocation counter installed by a test can tell the plug-in's allocations from the host's.
#pragma once

#include <string>
#include <vector>

#include "testhost/HostObject.h"
#include "testhost/UpdateCallback.h"

namespace testhost {

// Non-zero while a fault-host object runs its own code.
extern int HostCallDepth;

struct THostScope {
  THostScope() noexcept { ++HostCallDepth; }
  ~THostScope() { --HostCallDepth; }
  THostScope(const THostScope &) = delete;
  THostScope &operator=(const THostScope &) = delete;
};

struct TFaultPlan {
  UInt32 FailAt = 0;  // 1-based; 0 fails nothing
  HRESULT Code = kE_FAIL;
  UInt32 Calls = 0;
  // The call that failed, and for GetProperty the property asked for.
  std::string Failed;
  PROPID FailedProperty = 0;

  explicit TFaultPlan(UInt32 failAt = 0, HRESULT code = kE_FAIL) : FailAt(failAt), Code(code) {}
  bool Hit() const noexcept { return !Failed.empty(); }
  // Counts a call; true when it is the one to fail.
  bool Fails(const char *call, PROPID property = 0);
};

class TFaultInStream : public THostObject<IInStream, IStreamGetSize> {
 public:
  TFaultInStream(const std::vector<Byte> &data, TFaultPlan &plan) : Data(data), Plan(&plan) {}

  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT KAV_STDCALL Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override;
  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;

  std::vector<Byte> Data;
  UInt64 Position = 0;
  TFaultPlan *Plan;
};

class TFaultOutStream : public THostObject<ISequentialOutStream> {
 public:
  explicit TFaultOutStream(TFaultPlan &plan) : Plan(&plan) {}
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

  std::vector<Byte> Data;
  TFaultPlan *Plan;
};

class TFaultOpenCallback : public THostObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback> {
 public:
  TFaultOpenCallback(std::wstring name, TFaultPlan &plan) : Name(std::move(name)), Plan(&plan) {}

  HRESULT KAV_STDCALL SetTotal(const UInt64 *files, const UInt64 *bytes) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *files, const UInt64 *bytes) override;
  HRESULT KAV_STDCALL GetProperty(PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL GetStream(const wchar_t *name, IInStream **in) override;

  std::wstring Name;
  TFaultPlan *Plan;
};

// Keeps the operation result and the bytes of every item; -1 for an item that got no result.
class TFaultExtractCallback : public THostObject<IArchiveExtractCallback> {
 public:
  TFaultExtractCallback(UInt32 itemCount, TFaultPlan &plan)
      : Results(itemCount, -1), Data(itemCount), Plan(&plan) {}

  HRESULT KAV_STDCALL SetTotal(UInt64 total) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *completed) override;
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) override;
  HRESULT KAV_STDCALL PrepareOperation(Int32 askMode) override;
  HRESULT KAV_STDCALL SetOperationResult(Int32 result) override;

  std::vector<Int32> Results;
  std::vector<std::vector<Byte>> Data;
  TFaultPlan *Plan;

 private:
  THostRef<TFaultOutStream> Current;
  UInt32 CurrentIndex = 0;
};

// The scripted update callback of UpdateCallback.h whose every call, and every call of the
// streams it hands out, counts in the plan.
class TFaultUpdateCallback : public TUpdateCallback {
 public:
  TFaultUpdateCallback(std::vector<TUpdateItem> items, TFaultPlan &plan)
      : TUpdateCallback(std::move(items)), Plan(&plan) {}

  HRESULT KAV_STDCALL SetTotal(UInt64 total) override;
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *completed) override;
  HRESULT KAV_STDCALL GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps,
                                        UInt32 *indexInArchive) override;
  HRESULT KAV_STDCALL GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialInStream **in) override;
  HRESULT KAV_STDCALL SetOperationResult(Int32 result) override;

  TFaultPlan *Plan;
};

}  // namespace testhost
