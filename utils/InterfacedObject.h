// The base of every object the host or the plug-in reaches through an interface:
// an atomic reference count and interface lookup over the interfaces a class declares.
//
// A class declares its interfaces with TkavImplements<Base, I1, I2, ...>; each interface
// answers for the chain it extends (IInStream also grants ISequentialInStream), and the
// lookup of the base class runs after the class's own.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "interfaces/Host.h"

class TkavInterfacedObject {
 public:
  TkavInterfacedObject() = default;
  TkavInterfacedObject(const TkavInterfacedObject &) = delete;
  TkavInterfacedObject &operator=(const TkavInterfacedObject &) = delete;
  virtual ~TkavInterfacedObject() = default;

  // Gating point: descendants may refuse interfaces before the lookup runs.
  virtual HRESULT QueryInterfaceImpl(const GUID &iid, void **out);
  ULONG AddRefImpl() noexcept { return static_cast<ULONG>(RefCount.fetch_add(1) + 1); }
  ULONG ReleaseImpl() noexcept {
    Int32 left = RefCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  Int32 GetRefCount() const noexcept { return RefCount.load(); }

 protected:
  // The declared-interface lookup; TkavImplements extends it.
  virtual bool FindInterface(const GUID &iid, void **out);
  virtual IUnknown *GetUnknown() = 0;

 private:
  std::atomic<Int32> RefCount{0};
};

namespace kav_detail {
template <class I>
bool MatchesChain(const GUID &iid) {
  if constexpr (std::is_same_v<I, IUnknown>) {
    return false;
  } else {
    return iid == I::iid || MatchesChain<typename I::BaseInterface>(iid);
  }
}

template <class First, class... Rest>
struct FirstOf {
  using Type = First;
};
}  // namespace kav_detail

template <class Base, class... Interfaces>
class TkavImplements : public Base, public Interfaces... {
 public:
  using Base::Base;

  HRESULT KAV_STDCALL QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return kE_POINTER;
    return this->QueryInterfaceImpl(iid, out);
  }
  ULONG KAV_STDCALL AddRef() override { return this->AddRefImpl(); }
  ULONG KAV_STDCALL Release() override { return this->ReleaseImpl(); }

 protected:
  bool FindInterface(const GUID &iid, void **out) override {
    bool found = ((kav_detail::MatchesChain<Interfaces>(iid) &&
                   (*out = static_cast<Interfaces *>(this), true)) ||
                  ...);
    return found || Base::FindInterface(iid, out);
  }
  IUnknown *GetUnknown() override {
    return static_cast<typename kav_detail::FirstOf<Interfaces...>::Type *>(this);
  }
};

// A counted reference: releases on scope exit; Attach takes over a reference
// (as an out parameter delivers it), Detach hands one out.
template <class T>
class TkavRef {
 public:
  TkavRef() noexcept = default;
  TkavRef(std::nullptr_t) noexcept {}
  TkavRef(T *p) noexcept : Ptr(p) {
    if (Ptr) Ptr->AddRef();
  }
  TkavRef(const TkavRef &o) noexcept : TkavRef(o.Ptr) {}
  TkavRef(TkavRef &&o) noexcept : Ptr(std::exchange(o.Ptr, nullptr)) {}
  ~TkavRef() { Reset(); }

  TkavRef &operator=(const TkavRef &o) noexcept {
    TkavRef copy(o);
    std::swap(Ptr, copy.Ptr);
    return *this;
  }
  TkavRef &operator=(TkavRef &&o) noexcept {
    TkavRef moved(std::move(o));
    std::swap(Ptr, moved.Ptr);
    return *this;
  }
  TkavRef &operator=(T *p) noexcept { return *this = TkavRef(p); }

  void Reset() noexcept {
    if (T *p = std::exchange(Ptr, nullptr)) p->Release();
  }
  void Attach(T *p) noexcept {
    Reset();
    Ptr = p;
  }
  [[nodiscard]] T *Detach() noexcept { return std::exchange(Ptr, nullptr); }
  // For out parameters: drops the current reference and exposes the slot.
  T **Out() noexcept {
    Reset();
    return &Ptr;
  }

  T *Get() const noexcept { return Ptr; }
  T *operator->() const noexcept { return Ptr; }
  T &operator*() const noexcept { return *Ptr; }
  explicit operator bool() const noexcept { return Ptr != nullptr; }

  // QueryInterface into another reference type.
  template <class U>
  HRESULT QueryTo(TkavRef<U> &target) const {
    if (!Ptr) return kE_NOINTERFACE;
    return Ptr->QueryInterface(U::iid, reinterpret_cast<void **>(target.Out()));
  }

 private:
  T *Ptr = nullptr;
};

// Makes a new object and takes its first reference through interface I. An interface
// that the class reaches along several paths (a descendant's interface extending IInStream
// next to the base's IInStream) is taken through the lookup instead of a cast.
template <class Obj, class I = Obj, class... Args>
TkavRef<I> MakeRef(Args &&...args) {
  if constexpr (std::is_convertible_v<Obj *, I *>) {
    return TkavRef<I>(static_cast<I *>(new Obj(std::forward<Args>(args)...)));
  } else {
    Obj *object = new Obj(std::forward<Args>(args)...);
    object->AddRefImpl();
    void *face = nullptr;
    HRESULT found = object->QueryInterfaceImpl(I::iid, &face);
    object->ReleaseImpl();
    TkavRef<I> ref;
    if (found == kS_OK) ref.Attach(static_cast<I *>(face));
    return ref;
  }
}
