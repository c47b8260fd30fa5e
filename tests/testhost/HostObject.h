// The host's side of the object model, for tests that play the host. The plug-in's own
// object base is deliberately not used here: these objects stand for the archive manager,
// so a fault in the plug-in's reference counting cannot hide behind a shared implementation.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "interfaces/Host.h"

namespace testhost {

template <class I>
bool AnswersFor(const GUID &iid) {
  if constexpr (std::is_same_v<I, IUnknown>) {
    return false;
  } else {
    return iid == I::iid || AnswersFor<typename I::BaseInterface>(iid);
  }
}

class THostObjectBase {
 public:
  THostObjectBase() = default;
  THostObjectBase(const THostObjectBase &) = delete;
  THostObjectBase &operator=(const THostObjectBase &) = delete;
  virtual ~THostObjectBase() = default;

  ULONG RefCount() const noexcept { return Refs.load(); }

 protected:
  ULONG AddRefImpl() noexcept { return Refs.fetch_add(1) + 1; }
  ULONG ReleaseImpl() noexcept {
    ULONG left = Refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // Lets an object withhold one of its interfaces, as some hosts' objects do.
  virtual bool Offers(const GUID &) const { return true; }

 private:
  std::atomic<ULONG> Refs{0};
};

template <class First, class... Rest>
class THostObject : public THostObjectBase, public First, public Rest... {
 public:
  HRESULT KAV_STDCALL QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return kE_POINTER;
    *out = nullptr;
    ++QueryCalls;
    if (iid == kIidIUnknown) {
      *out = static_cast<First *>(this);
    } else if (!Offers(iid) || !Find<First, Rest...>(iid, out)) {
      return kE_NOINTERFACE;
    }
    AddRefImpl();
    return kS_OK;
  }
  ULONG KAV_STDCALL AddRef() override { return AddRefImpl(); }
  ULONG KAV_STDCALL Release() override { return ReleaseImpl(); }

  UInt32 QueryCalls = 0;

 private:
  template <class I, class... More>
  bool Find(const GUID &iid, void **out) {
    if (AnswersFor<I>(iid)) {
      *out = static_cast<I *>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return Find<More...>(iid, out);
    return false;
  }
};

// A counted reference held by the test.
template <class T>
class THostRef {
 public:
  THostRef() noexcept = default;
  explicit THostRef(T *p) noexcept : Ptr(p) {
    if (Ptr) Ptr->AddRef();
  }
  THostRef(const THostRef &o) noexcept : THostRef(o.Ptr) {}
  THostRef(THostRef &&o) noexcept : Ptr(std::exchange(o.Ptr, nullptr)) {}
  ~THostRef() { Reset(); }
  THostRef &operator=(THostRef o) noexcept {
    std::swap(Ptr, o.Ptr);
    return *this;
  }

  void Reset() noexcept {
    if (T *p = std::exchange(Ptr, nullptr)) p->Release();
  }
  // Exposes the slot for an out parameter that delivers a reference.
  T **Out() noexcept {
    Reset();
    return &Ptr;
  }
  void **OutVoid() noexcept { return reinterpret_cast<void **>(Out()); }

  T *Get() const noexcept { return Ptr; }
  T *operator->() const noexcept { return Ptr; }
  explicit operator bool() const noexcept { return Ptr != nullptr; }

 private:
  T *Ptr = nullptr;
};

template <class T, class... Args>
THostRef<T> MakeHost(Args &&...args) {
  return THostRef<T>(new T(std::forward<Args>(args)...));
}

// Fails the k-th call (1-based) of one method with a chosen HRESULT, and optionally
// every call after it.
struct TCallFault {
  UInt32 AtCall = 0;
  HRESULT Result = kE_FAIL;
  bool AndAfter = false;

  bool Hits(UInt32 call) const noexcept {
    return AtCall != 0 && (call == AtCall || (AndAfter && call > AtCall));
  }
  static TCallFault At(UInt32 call, HRESULT result, bool andAfter = false) {
    return TCallFault{call, result, andAfter};
  }
};

}  // namespace testhost
