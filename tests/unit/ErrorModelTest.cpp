/*
 * Pins down how errors and object lifetimes cross the interface boundary. The first half turns
 * exceptions into result codes and back: a thrown object is mapped, a failing code is raised, and
 * a guarded body does both. The second half counts references on an object with two interface
 * chains, and a global count of destructor runs shows when the last reference has gone.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "utils/Errors.h"
#include "utils/InterfacedObject.h"

namespace {

// Packs the value into an exception pointer, so the mapping sees exactly the type E, with no try
// block needed here.
template <class E>
HRESULT MapThrown(E e) {
  return ExceptionToHResult(std::make_exception_ptr(e));
}

TEST(ExceptionToHResult, MapsEachKind) {
  EXPECT_EQ(MapThrown(EOleSysError(static_cast<HRESULT>(0x80004004u))),
            static_cast<HRESULT>(0x80004004u));
  // A success code carried by an exception comes back as it is, not turned into a failure.
  EXPECT_EQ(MapThrown(EOleSysError(1)), 1);
  EXPECT_EQ(MapThrown(EAbort()), static_cast<HRESULT>(0x800704C7u));
  EXPECT_EQ(MapThrown(std::bad_alloc()), kE_OUTOFMEMORY);
  EXPECT_EQ(MapThrown(EOSError(5)), static_cast<HRESULT>(0x80070005u));
  // Only the low 16 bits of a system error fit the code: 0x12345 keeps 0x2345, which joined to
  // 0x80070000 gives 0x80072345. Error 0 is apart and stays 0.
  EXPECT_EQ(MapThrown(EOSError(0x12345)), static_cast<HRESULT>(0x80072345u));
  EXPECT_EQ(MapThrown(EOSError(0)), 0);
  EXPECT_EQ(MapThrown(EInvalidArgument()), kE_INVALIDARG);
  EXPECT_EQ(MapThrown(EInvalidPointer()), kE_POINTER);
  EXPECT_EQ(MapThrown(std::invalid_argument("not a number")), kE_UNEXPECTED);
  // Even a thrown value that is no std::exception must end as a code.
  EXPECT_EQ(MapThrown(42), kE_UNEXPECTED);
}

TEST(CheckHResult, PassesSuccessAndRaisesFailure) {
  EXPECT_EQ(CheckHResult(1), 1);
  EXPECT_EQ(CheckHResult(0), 0);
  try {
    CheckHResult(kE_FAIL);
    FAIL() << "no exception";
  } catch (const EOleSysError &e) {
    EXPECT_EQ(e.ErrorCode, kE_FAIL);
  }
  // CheckOk is stricter than CheckHResult: kS_FALSE is 1, a success code, yet it raises here.
  EXPECT_THROW(CheckOk(kS_FALSE), EOleSysError);
  EXPECT_THROW(CheckPointer(nullptr), EInvalidPointer);
  EXPECT_THROW(CheckArgument(false), EInvalidArgument);
  EXPECT_NO_THROW(CheckArgument(true));
}

TEST(GuardHResult, ReturnsBodyResultOrMappedException) {
  EXPECT_EQ(GuardHResult([] { return kS_FALSE; }), kS_FALSE);
  EXPECT_EQ(GuardHResult([]() -> HRESULT { throw EInvalidArgument(); }), kE_INVALIDARG);
  EXPECT_EQ(GuardHResult([]() -> HRESULT { RaiseOleSysError(1); }), 1);
}

int gDestroyed = 0;

class TTwoFaces : public TkavImplements<TkavInterfacedObject, IInStream, IStreamGetSize> {
 public:
  ~TTwoFaces() override { ++gDestroyed; }
  HRESULT KAV_STDCALL Read(void *, UInt32, UInt32 *) override { return kS_OK; }
  HRESULT KAV_STDCALL Seek(Int64, UInt32, UInt64 *) override { return kS_OK; }
  HRESULT KAV_STDCALL GetSize(UInt64 *) override { return kS_OK; }
};

TEST(InterfacedObject, CountsReferencesAndAnswersDeclaredChains) {
  gDestroyed = 0;
  // A new object starts with no references; the AddRef below makes the first, and the last Release
  // destroys it.
  auto *object = new TTwoFaces;
  IInStream *in = object;
  EXPECT_EQ(object->GetRefCount(), 0);
  EXPECT_EQ(in->AddRef(), 1u);

  // Starts non-null, so that the check below proves a refused query clears the pointer.
  void *out = reinterpret_cast<void *>(1);
  EXPECT_EQ(in->QueryInterface(IArchiveOpenSeq::iid, &out), kE_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->GetRefCount(), 1);

  // IInStream also answers for the interface it extends.
  ASSERT_EQ(in->QueryInterface(ISequentialInStream::iid, &out), kS_OK);
  EXPECT_EQ(static_cast<ISequentialInStream *>(out), static_cast<ISequentialInStream *>(in));
  EXPECT_EQ(static_cast<ISequentialInStream *>(out)->Release(), 1u);

  ASSERT_EQ(in->QueryInterface(IStreamGetSize::iid, &out), kS_OK);
  EXPECT_EQ(static_cast<IStreamGetSize *>(out), static_cast<IStreamGetSize *>(object));
  static_cast<IStreamGetSize *>(out)->Release();

  IUnknown *unknown1 = nullptr;
  IUnknown *unknown2 = nullptr;
  ASSERT_EQ(in->QueryInterface(kIidIUnknown, reinterpret_cast<void **>(&unknown1)), kS_OK);
  // Asks through the other base, whose pointer may differ from the first, to show that both lead
  // to the same IUnknown.
  IStreamGetSize *size = object;
  ASSERT_EQ(size->QueryInterface(kIidIUnknown, reinterpret_cast<void **>(&unknown2)), kS_OK);
  EXPECT_EQ(unknown1, unknown2) << "IUnknown has one identity whichever face is asked";
  unknown1->Release();
  unknown2->Release();

  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(in->Release(), 0u);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(TkavRef, ReleasesOnScopeExitAndHandsOut) {
  gDestroyed = 0;
  {
    TkavRef<IInStream> ref = MakeRef<TTwoFaces, IInStream>();
    TkavRef<IInStream> copy = ref;
    EXPECT_EQ(static_cast<TTwoFaces *>(ref.Get())->GetRefCount(), 2);
    TkavRef<IStreamGetSize> other;
    // The query adds a third reference beside ref and copy; all three must go at the end of the
    // block for the count of destroyed objects to reach 1.
    EXPECT_EQ(ref.QueryTo(other), kS_OK);
    EXPECT_TRUE(other);
  }
  EXPECT_EQ(gDestroyed, 1);

  TkavRef<IInStream> ref = MakeRef<TTwoFaces, IInStream>();
  // Detach gives up the reference without releasing it, so the caller owes the Release that
  // destroys the object.
  IInStream *raw = ref.Detach();
  EXPECT_FALSE(ref);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(gDestroyed, 2);
}

}  // namespace
