#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "archive/Archive.h"
#include "archive/TestOutStream.h"
#include "archive/UpdateCallback.h"
#include "phar/handler/PharArchive.h"
#include "platform/HostErrors.h"
#include "platform/Platform.h"
#include "utils/Errors.h"

namespace {

// Calls that reached the overrides of TTestArchive. The counts live outside the archive, which
// holds only a reference to them, so they must outlive it.
struct TTestCounters {
  int DoClose = 0;
  int ResetOptions = 0;
  int DoOpen = 0;
  int Register = 0;
  int SetOption = 0;
  int DoExtract = 0;
  int DoGetProperty = 0;
  std::wstring LastOption;
};

// The two class descriptors below share one made-up ClassID and format name and differ only in the
// update flag, which makes that flag the only cause when their interfaces differ.
Tkav7zArchiveClass MakeClass(bool updateSupported) {
  Tkav7zArchiveClass c;
  c.ClassID = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  c.FormatName = L"Test";
  c.UpdateSupported = updateSupported;
  return c;
}

const Tkav7zArchiveClass kUpdatable = MakeClass(true);
const Tkav7zArchiveClass kReadOnly = MakeClass(false);

// A format with no data behind it: the overrides count calls and give fixed answers. It also
// republishes SetErrorFlag, so that a test can raise flags from OnOpen as a format would while it
// opens.
class TTestArchive : public Tkav7zArchive {
 public:
  TTestArchive(const Tkav7zArchiveClass &cls, UInt32 supplied, TTestCounters &counters)
      : Tkav7zArchive(cls), Supplied(supplied), Counters(counters) {}

  // Runs inside DoOpen, thus while Open is still in progress. What it throws leaves DoOpen and has
  // to be turned into the result of Open by the framework.
  std::function<void()> OnOpen;
  UInt32 Items = 3;

  // Does not call the base, so state that still returns to its default on SetProperties, such as
  // the code page, is reset by the framework outside this method.
  void ResetOptions() override { ++Counters.ResetOptions; }
  using Tkav7zArchive::SetErrorFlag;

 protected:
  // The bits given to the constructor. Together with the class's update flag they decide which
  // optional interfaces QueryInterface grants.
  UInt32 SuppliedOperations() const override { return Supplied; }
  void DoOpen(const UInt64 *, IArchiveOpenCallback *) override {
    ++Counters.DoOpen;
    if (OnOpen) OnOpen();
  }
  void DoClose() override { ++Counters.DoClose; }
  void DoGetNumberOfItems(UInt32 *count) override { *count = Items; }
  // The fixed VT_UI4 value 7 makes the source of an answer visible: VT_EMPTY for an item property
  // means that the framework answered without asking here.
  void DoGetProperty(UInt32, PROPID, PROPVARIANT *value) override {
    ++Counters.DoGetProperty;
    value->vt = VT_UI4;
    value->ulVal = 7;
  }
  void DoExtract(const UInt32 *, UInt32, bool, IArchiveExtractCallback *) override {
    ++Counters.DoExtract;
  }
  // The name is registered in mixed case on purpose: "OPT" from a host must match it, and
  // SetOption then receives "opt".
  void RegisterOptionNames() override {
    ++Counters.Register;
    AddOptionName(L"Opt");
  }
  // Counts and records the option before it may throw, so a refused option still shows in the
  // counters. The exception is a plain std::runtime_error, not one that carries an HRESULT.
  void SetOption(const std::wstring &name, const PROPVARIANT &) override {
    ++Counters.SetOption;
    Counters.LastOption = name;
    if (name == L"opt" && FailOption) throw std::runtime_error("refused");
  }

 public:
  bool FailOption = false;

 private:
  UInt32 Supplied;
  TTestCounters &Counters;
};

// An empty stream: each read succeeds with 0 bytes, which means the end, and each seek reports
// position 0. That is enough because DoOpen does not read.
class TMemoryStream : public TkavImplements<TkavInterfacedObject, IInStream> {
 public:
  HRESULT KAV_STDCALL Read(void *, UInt32, UInt32 *processed) override {
    if (processed) *processed = 0;
    return kS_OK;
  }
  HRESULT KAV_STDCALL Seek(Int64, UInt32, UInt64 *pos) override {
    if (pos) *pos = 0;
    return kS_OK;
  }
};

// An open callback that reports a file name, or none.
class TNameCallback
    : public TkavImplements<TkavInterfacedObject, IArchiveOpenCallback, IArchiveOpenVolumeCallback> {
 public:
  // Keeps the pointer and does not copy the text, so the name must outlive the callback; the tests
  // pass string literals or null.
  explicit TNameCallback(const wchar_t *name) : Name(name) {}
  HRESULT KAV_STDCALL SetTotal(const UInt64 *, const UInt64 *) override { return kS_OK; }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *, const UInt64 *) override { return kS_OK; }
  // With a null name the value stays untouched and the call still succeeds, so the caller sees "no
  // name" and not an error. A returned string is newly allocated and is the caller's to free.
  HRESULT KAV_STDCALL GetProperty(PROPID id, PROPVARIANT *value) override {
    if (id == kpidName && Name) {
      value->vt = VT_BSTR;
      value->bstrVal = platform::AllocBstr(Name);
    }
    return kS_OK;
  }
  // S_FALSE with a null stream says that there is no such further volume, without failing the
  // open.
  HRESULT KAV_STDCALL GetStream(const wchar_t *, IInStream **in) override {
    *in = nullptr;
    return kS_FALSE;
  }

 private:
  const wchar_t *Name;
};

// Lacks IArchiveOpenVolumeCallback, so an archive opened with it has nowhere to ask for the file
// name.
class TPlainCallback : public TkavImplements<TkavInterfacedObject, IArchiveOpenCallback> {
 public:
  HRESULT KAV_STDCALL SetTotal(const UInt64 *, const UInt64 *) override { return kS_OK; }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *, const UInt64 *) override { return kS_OK; }
};

class TNullExtractCallback : public TkavImplements<TkavInterfacedObject, IArchiveExtractCallback> {
 public:
  HRESULT KAV_STDCALL SetTotal(UInt64) override { return kS_OK; }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *) override { return kS_OK; }
  HRESULT KAV_STDCALL GetStream(UInt32, ISequentialOutStream **out, Int32) override {
    *out = nullptr;
    return kS_OK;
  }
  HRESULT KAV_STDCALL PrepareOperation(Int32) override { return kS_OK; }
  HRESULT KAV_STDCALL SetOperationResult(Int32) override { return kS_OK; }
};

// Archive holds the reference that keeps the object alive; Object is a plain pointer to the same
// object, for members that no interface offers. The member order matters: Object is initialised
// before Archive uses it, and Counters, declared first, is destroyed after the archive that refers
// to it.
struct TFixture {
  TTestCounters Counters;
  TTestArchive *Object;
  TkavRef<IInArchive> Archive;
  TFixture(const Tkav7zArchiveClass &cls = kUpdatable, UInt32 supplied = 0)
      : Object(new TTestArchive(cls, supplied, Counters)), Archive(Object) {}
  HRESULT OpenWith(IArchiveOpenCallback *callback) {
    TkavRef<IInStream> stream = MakeRef<TMemoryStream, IInStream>();
    UInt64 max = 0;
    return Archive->Open(stream.Get(), &max, callback);
  }
};

// Tells whether QueryInterface grants an interface. The out pointer starts as a non-null dummy, so
// a refusal passes only if the call itself clears it. A granted pointer carries a reference of its
// own, which is released here to keep the object from leaking.
bool Grants(IInArchive *archive, const GUID &iid) {
  void *out = reinterpret_cast<void *>(1);
  HRESULT hr = archive->QueryInterface(iid, &out);
  if (hr == kS_OK) {
    static_cast<IUnknown *>(out)->Release();
    return true;
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(hr, kE_NOINTERFACE);
  return false;
}

TEST(ArchiveGating, PharHandlerGrantsItsInterfaces) {
  TkavRef<IInArchive> archive(
      static_cast<IInArchive *>(static_cast<Tkav7zArchive *>(Tkav7zPharArchive::ClassInfo().Create())));
  for (const GUID &iid : {kIidIUnknown, IInArchive::iid, IOutArchive::iid, ISetProperties::iid,
                          IInArchiveGetStream::iid, IArchiveGetRawProps::iid,
                          ISetCompressCodecsInfo::iid, IArchiveOpenSeq::iid})
    EXPECT_TRUE(Grants(archive.Get(), iid));
  EXPECT_FALSE(Grants(archive.Get(), IInStream::iid));
}

TEST(ArchiveGating, OutArchiveNeedsUpdateSupportAndAWriter) {
  struct Case {
    const Tkav7zArchiveClass *Class;
    UInt32 Supplied;
    bool Out;
    bool GetStream;
  } cases[] = {
      {&kUpdatable, Tkav7zArchive::kSuppliesWriteArchive, true, false},
      {&kUpdatable, Tkav7zArchive::kSuppliesUpdateItems, true, false},
      {&kUpdatable, 0, false, false},
      {&kReadOnly, Tkav7zArchive::kSuppliesWriteArchive | Tkav7zArchive::kSuppliesGetStream, false,
       true},
  };
  for (const Case &c : cases) {
    TFixture f(*c.Class, c.Supplied);
    EXPECT_EQ(Grants(f.Archive.Get(), IOutArchive::iid), c.Out);
    EXPECT_EQ(Grants(f.Archive.Get(), IInArchiveGetStream::iid), c.GetStream);
    EXPECT_FALSE(Grants(f.Archive.Get(), IArchiveOpenSeq::iid));
  }
  TFixture sequential(kReadOnly, Tkav7zArchive::kSuppliesOpenSeq);
  EXPECT_TRUE(Grants(sequential.Archive.Get(), IArchiveOpenSeq::iid));
}

TEST(ArchiveLifecycle, ItemCountIsZeroWhileClosed) {
  TFixture f;
  // 99 is neither of the expected answers, so the 0 below must have been written by the call. The
  // subclass would report 3, hence the framework answers for a closed archive.
  UInt32 count = 99;
  EXPECT_EQ(f.Archive->GetNumberOfItems(&count), kS_OK);
  EXPECT_EQ(count, 0u);
  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  ASSERT_EQ(f.OpenWith(cb.Get()), kS_OK);
  EXPECT_EQ(f.Archive->GetNumberOfItems(&count), kS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(f.Archive->Close(), kS_OK);
  EXPECT_EQ(f.Archive->GetNumberOfItems(&count), kS_OK);
  EXPECT_EQ(count, 0u);
}

TEST(ArchiveLifecycle, CloseOnClosedObjectStillResets) {
  TFixture f;
  // The baseline is read first, so that resets which happened before this call do not count.
  int resets = f.Counters.ResetOptions;
  EXPECT_EQ(f.Archive->Close(), kS_OK);
  EXPECT_EQ(f.Counters.DoClose, 1);
  EXPECT_EQ(f.Counters.ResetOptions, resets + 1);
}

// An error raised inside DoOpen comes back as the result of Open, and the object counts as closed
// afterwards, so the item count is 0 and not the subclass's 3.
TEST(ArchiveLifecycle, FailedOpenLeavesObjectClosedAndLockFree) {
  TFixture f;
  f.Object->OnOpen = [] { RaiseOleSysError(kE_FAIL); };
  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  EXPECT_EQ(f.OpenWith(cb.Get()), kE_FAIL);
  EXPECT_FALSE(f.Object->IsOpen());
  UInt32 count = 5;
  EXPECT_EQ(f.Archive->GetNumberOfItems(&count), kS_OK);
  EXPECT_EQ(count, 0u);
  // The lock is free: another thread can read properties (and gets an empty value).
  PROPVARIANT value{};
  value.vt = VT_UI4;
  std::thread([&] { EXPECT_EQ(f.Archive->GetProperty(0, kpidSize, &value), kS_OK); }).join();
  EXPECT_EQ(value.vt, VT_EMPTY);

  // S_FALSE is a success code by its sign, yet here it means that the open did not succeed: it
  // must pass through unchanged and still leave the object closed.
  f.Object->OnOpen = [] { RaiseOleSysError(kS_FALSE); };
  EXPECT_EQ(f.OpenWith(cb.Get()), kS_FALSE);
  EXPECT_FALSE(f.Object->IsOpen());
}

// A class that does not override DoOpen reports E_NOTIMPL. The null start limit and null callback
// are accepted on the way, otherwise another error would come first.
TEST(ArchiveLifecycle, BaseOpenIsNotImplemented) {
  TkavRef<IInArchive> archive(static_cast<IInArchive *>(
      static_cast<Tkav7zArchive *>(new Tkav7zArchive(kUpdatable))));
  TkavRef<IInStream> stream = MakeRef<TMemoryStream, IInStream>();
  EXPECT_EQ(archive->Open(stream.Get(), nullptr, nullptr), kE_NOTIMPL);
}

// The extension starts at the last dot of the last path part, and both results are lower case.
// "dir.x\file" has none, since its dot belongs to the folder; "d:name.Phar" gives "name.phar", as
// a colon ends the path too; for ".phar" the whole name is the extension.
TEST(ArchiveName, ExtensionFromTheHostName) {
  struct Case {
    const wchar_t *Name;
    const wchar_t *Extension;
    const wchar_t *FileName;
  } cases[] = {
      {L"C:\\dir\\A.PHAR", L".phar", L"a.phar"}, {L"noextension", L"", L"noextension"},
      {L"x.tar.phar", L".phar", L"x.tar.phar"},   {L".phar", L".phar", L".phar"},
      {L"dir.x\\file", L"", L"file"},             {L"d:name.Phar", L".phar", L"name.phar"},
      {L"/usr/bin/App.Phar.php", L".php", L"app.phar.php"},
  };
  for (const Case &c : cases) {
    // Each case needs a new object, because an extension from an earlier open survives when a
    // later one brings no name.
    TFixture f;
    std::wstring seen = L"unset", file = L"unset";
    // Read from within DoOpen: a format may depend on the name while it opens, so the framework
    // has to ask the callback for it before that.
    f.Object->OnOpen = [&] {
      seen = f.Object->GetArchiveExtension();
      file = f.Object->GetArchiveFileName();
    };
    TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(c.Name);
    ASSERT_EQ(f.OpenWith(cb.Get()), kS_OK);
    EXPECT_EQ(seen, c.Extension) << static_cast<const void *>(c.Name);
    EXPECT_EQ(file, c.FileName) << static_cast<const void *>(c.Name);
  }
}

TEST(ArchiveName, NoVolumeCallbackOrNoNameKeepsTheOldExtension) {
  TFixture f;
  std::wstring seen;
  f.Object->OnOpen = [&] { seen = f.Object->GetArchiveExtension(); };
  TkavRef<IArchiveOpenCallback> plain = MakeRef<TPlainCallback, IArchiveOpenCallback>();
  ASSERT_EQ(f.OpenWith(plain.Get()), kS_OK);
  EXPECT_EQ(seen, L"");
  ASSERT_EQ(f.OpenWith(nullptr), kS_OK);
  EXPECT_EQ(seen, L"");

  // A second object shows the other half: once ".phar" is known, an open whose callback has no
  // name keeps it. The hook assigns seen again on that open, so the last check does not look at a
  // stale value.
  TFixture g;
  g.Object->OnOpen = [&] { seen = g.Object->GetArchiveExtension(); };
  TkavRef<IArchiveOpenCallback> named = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  ASSERT_EQ(g.OpenWith(named.Get()), kS_OK);
  EXPECT_EQ(seen, L".phar");
  TkavRef<IArchiveOpenCallback> unnamed = MakeRef<TNameCallback, IArchiveOpenCallback>(nullptr);
  ASSERT_EQ(g.OpenWith(unnamed.Get()), kS_OK);
  EXPECT_EQ(seen, L".phar");
}

TEST(ArchiveProperties, PresetsAndFrameworkAnswers) {
  TFixture f;
  PROPVARIANT value{};
  // The type is preset to something other than VT_EMPTY, so that an empty answer can only come
  // from the call clearing the value.
  value.vt = VT_UI4;
  EXPECT_EQ(f.Archive->GetProperty(0, kpidPath, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(f.Counters.DoGetProperty, 0);
  EXPECT_EQ(f.Archive->GetArchiveProperty(kpidErrorFlags, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // The defaults for a format without raw properties: no parent, shown as 0xFFFFFFFF, parent type
  // 0, and no raw data. All outputs start with other values, so each has to be written.
  TkavRef<IArchiveGetRawProps> raw;
  ASSERT_EQ(f.Archive.QueryTo(raw), kS_OK);
  UInt32 parent = 0, type = 9;
  EXPECT_EQ(raw->GetParent(0, &parent, &type), kS_OK);
  EXPECT_EQ(parent, 0xFFFFFFFFu);
  EXPECT_EQ(type, 0u);
  UInt32 count = 9;
  EXPECT_EQ(raw->GetNumRawProps(&count), kS_OK);
  EXPECT_EQ(count, 0u);
  const void *data = &count;
  UInt32 size = 9, propType = 9;
  EXPECT_EQ(raw->GetRawProp(0, 0, &data, &size, &propType), kS_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(propType, 0u);

  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  // SetErrorFlag takes a bit number, not a mask: 1 gives 0x2 and 10 gives 0x400, together 0x402.
  // Number 16 leaves no trace in the result.
  f.Object->OnOpen = [&] {
    f.Object->SetErrorFlag(1);
    f.Object->SetErrorFlag(10);
    f.Object->SetErrorFlag(16);
  };
  ASSERT_EQ(f.OpenWith(cb.Get()), kS_OK);
  EXPECT_EQ(f.Archive->GetArchiveProperty(kpidErrorFlags, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 0x402u);
  EXPECT_EQ(f.Archive->GetArchiveProperty(kpidWarningFlags, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 0u);
  EXPECT_EQ(f.Archive->GetArchiveProperty(kpidError, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(f.Archive->GetProperty(0, kpidSize, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  // Of all the property calls in this test only kpidSize on the open archive reached the format.
  EXPECT_EQ(f.Counters.DoGetProperty, 1);
}

// GetProperty must not wait for an open that runs in another thread. If it did, this test would
// hang, since release is set only after the call returns.
TEST(ArchiveProperties, ItemPropertiesAnswerEmptyWhileAnotherThreadOpens) {
  TFixture f;
  std::atomic<bool> inOpen{false}, release{false};
  f.Object->OnOpen = [&] {
    inOpen = true;
    while (!release) std::this_thread::yield();
  };
  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  // Until the join below the checks are EXPECT, not ASSERT: an early return would destroy a thread
  // that can still be joined, which ends the whole process.
  std::thread opener([&] { EXPECT_EQ(f.OpenWith(cb.Get()), kS_OK); });
  while (!inOpen) std::this_thread::yield();
  PROPVARIANT value{};
  value.vt = VT_UI4;
  EXPECT_EQ(f.Archive->GetProperty(0, kpidSize, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(f.Counters.DoGetProperty, 0);
  // Must come before the join, as the opener spins in OnOpen until it sees this.
  release = true;
  opener.join();
  EXPECT_EQ(f.Archive->GetProperty(0, kpidSize, &value), kS_OK);
  EXPECT_EQ(value.vt, VT_UI4);
}

// Two kinds of refusal: a closed archive is a wrong call, E_INVALIDARG, while an index past the
// end of an open one gives S_FALSE. With 3 items the valid indices are 0 to 2, so 3 is the first
// one outside.
TEST(ArchiveGetStream, ClosedOrOutOfRange) {
  TFixture f(kUpdatable, Tkav7zArchive::kSuppliesGetStream);
  TkavRef<IInArchiveGetStream> getter;
  ASSERT_EQ(f.Archive.QueryTo(getter), kS_OK);
  ISequentialInStream *stream = reinterpret_cast<ISequentialInStream *>(1);
  EXPECT_EQ(getter->GetStream(0, &stream), kE_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  ASSERT_EQ(f.OpenWith(cb.Get()), kS_OK);
  EXPECT_EQ(getter->GetStream(3, &stream), kS_FALSE);
  EXPECT_EQ(stream, nullptr);
}

// A count of 0xFFFFFFFF with no index list means all items; a null list with any other count, here
// 0, is refused. The callback is required in both forms. DoExtract stays at 0 through the refusals
// and reaches 2 only after the two valid calls.
TEST(ArchiveExtract, ChecksArgumentsBeforeTheFormat) {
  TFixture f;
  TkavRef<IArchiveExtractCallback> callback =
      MakeRef<TNullExtractCallback, IArchiveExtractCallback>();
  UInt32 index = 0;
  EXPECT_EQ(f.Archive->Extract(nullptr, 0xFFFFFFFFu, 0, nullptr), kE_INVALIDARG);
  EXPECT_EQ(f.Archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback.Get()), kE_INVALIDARG)
      << "closed handler";
  TkavRef<IArchiveOpenCallback> cb = MakeRef<TNameCallback, IArchiveOpenCallback>(L"a.phar");
  ASSERT_EQ(f.OpenWith(cb.Get()), kS_OK);
  EXPECT_EQ(f.Archive->Extract(nullptr, 0, 0, callback.Get()), kE_INVALIDARG);
  EXPECT_EQ(f.Archive->Extract(&index, 1, 0, nullptr), kE_INVALIDARG);
  EXPECT_EQ(f.Counters.DoExtract, 0);
  EXPECT_EQ(f.Archive->Extract(nullptr, 0xFFFFFFFFu, 2, callback.Get()), kS_OK);
  EXPECT_EQ(f.Archive->Extract(&index, 1, 0, callback.Get()), kS_OK);
  EXPECT_EQ(f.Counters.DoExtract, 2);
}

TEST(TestOutStream, AcceptsEverything) {
  TkavRef<ISequentialOutStream> out = MakeRef<Tkav7zTestSequentialOutStream, ISequentialOutStream>();
  UInt32 processed = 0;
  // The null buffer with a size of 1000 shows that the stream does not read the data it is given;
  // it only reports the full size as processed.
  EXPECT_EQ(out->Write(nullptr, 1000, &processed), kS_OK);
  EXPECT_EQ(processed, 1000u);
  EXPECT_EQ(out->Write(nullptr, 1000, nullptr), kS_OK);
}

PROPVARIANT UInt32Value(UInt32 v) {
  PROPVARIANT p{};
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

TEST(OptionDispatch, CodePageAndNamesAreLowerCasedAndChecked) {
  TFixture f;
  TkavRef<ISetProperties> setter;
  ASSERT_EQ(f.Archive.QueryTo(setter), kS_OK);

  const wchar_t *cp[] = {L"CP"};
  PROPVARIANT cpValue = UInt32Value(65001);
  EXPECT_EQ(setter->SetProperties(cp, &cpValue, 1), kS_OK);
  EXPECT_EQ(f.Object->GetCodePage(), 65001u);
  EXPECT_EQ(f.Counters.Register, 0);
  EXPECT_EQ(f.Counters.SetOption, 0);

  const wchar_t *x[] = {L"X"};
  PROPVARIANT nine = UInt32Value(9);
  EXPECT_EQ(setter->SetProperties(x, &nine, 1), kE_INVALIDARG) << "x is a format's option";
  EXPECT_EQ(f.Counters.Register, 1);
  EXPECT_EQ(f.Counters.SetOption, 0);
  EXPECT_EQ(f.Object->GetCodePage(), 0u) << "every call starts from the defaults";

  PROPVARIANT text{};
  text.vt = VT_BSTR;
  text.bstrVal = platform::AllocBstr(L"1251");
  EXPECT_EQ(setter->SetProperties(cp, &text, 1), kE_INVALIDARG) << "cp must be a number";
  platform::FreeBstr(text.bstrVal);

  const wchar_t *two[] = {L"OPT", L"unknown"};
  PROPVARIANT values[] = {nine, nine};
  int setBefore = f.Counters.SetOption;
  EXPECT_EQ(setter->SetProperties(two, values, 2), kE_INVALIDARG);
  EXPECT_EQ(f.Counters.SetOption, setBefore + 1) << "options before the refused one apply";
  EXPECT_EQ(f.Counters.LastOption, L"opt");
  EXPECT_EQ(setter->SetProperties(two, values, 1), kS_OK);
  EXPECT_EQ(f.Counters.Register, 1) << "names are registered once per object";

  f.Object->FailOption = true;
  EXPECT_EQ(setter->SetProperties(two, values, 1), kE_INVALIDARG)
      << "any failure inside SetOption becomes E_INVALIDARG";
  int resets = f.Counters.ResetOptions;
  EXPECT_EQ(setter->SetProperties(nullptr, nullptr, 0), kS_OK);
  EXPECT_EQ(f.Counters.ResetOptions, resets + 1);
}

// Without "cp" names are UTF-8 both ways, and a name that is not UTF-8 reads in the system's
// code page; an explicit "cp" keeps its meaning, 0 the system's code page.
TEST(NameCodePage, Utf8UnlessToldOtherwise) {
  TFixture f;
  TkavRef<ISetProperties> setter;
  ASSERT_EQ(f.Archive.QueryTo(setter), kS_OK);
  // The emoji U+1F600 as its two UTF-16 halves, also where wchar_t is wider: (0xD83D - 0xD800) *
  // 0x400 + (0xDE00 - 0xDC00) + 0x10000 = 0x1F600. Its UTF-8 form is F0 9F 98 80. The prefix
  // "emoji " is 6 units long, so substr(6, 2) below picks just the pair.
  const std::wstring emoji = std::wstring(L"emoji ") + wchar_t(0xD83D) + wchar_t(0xDE00) + L".txt";
  std::wstring latin1Default;
  // The system's code page differs between machines, so the expected text and bytes for it are
  // computed through the platform layer and not written out.
  platform::MultiByteToWide(0, "caf\xE9", latin1Default);
  std::string ansiE;
  platform::WideToMultiByte(0, L"\u00E9", ansiE);
  const struct {
    const char *Name;
    std::optional<UInt32> CodePage;
    // One literal is split after \x9F, because the "e" that follows would otherwise be read as a
    // further hex digit of the escape.
    std::string Bytes;
    std::wstring Text;
    // False for the fallback case: reading takes the single byte E9 by the system's code page, but
    // writing without "cp" gives UTF-8, which has no such lone byte.
    bool Encodes;  // the text also converts back to these bytes
  } cases[] = {
      {"utf-8 by default", std::nullopt, "Gr\xC3\xBC\xC3\x9F" "e.txt", L"Gr\u00FC\u00DFe.txt", true},
      {"cjk by default", std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt", L"\u65E5\u672C/\u8A9E.txt", true},
      {"a pair by default", std::nullopt, "emoji \xF0\x9F\x98\x80.txt", emoji, true},
      {"not utf-8: the system's code page", std::nullopt, "caf\xE9", latin1Default, false},
      {"explicit 1252", 1252, "caf\xE9", L"caf\u00E9", true},
      {"explicit 0: the system's code page", 0, ansiE, L"\u00E9", true},
      {"explicit utf-8", 65001, "\xF0\x9F\x98\x80", emoji.substr(6, 2), true},
  };
  const wchar_t *cp[] = {L"cp"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    PROPVARIANT value = UInt32Value(c.CodePage.value_or(0));
    // A count of 0 leaves "cp" out, which differs from sending it with the value 0. As each call
    // starts from the defaults, one object serves all cases.
    ASSERT_EQ(setter->SetProperties(cp, &value, c.CodePage ? 1 : 0), kS_OK);
    EXPECT_EQ(f.Object->BytesToUnicode(c.Bytes), c.Text);
    if (c.Encodes) EXPECT_EQ(f.Object->UnicodeToBytes(c.Text), c.Bytes);
  }
}

// A code page the system does not have is refused as an option, and a text that the code
// page in effect cannot hold as it is never becomes bytes: "?" or a look-alike letter would
// store another name.
TEST(NameCodePage, RefusesWhatItCannotHold) {
  TFixture f;
  TkavRef<ISetProperties> setter;
  ASSERT_EQ(f.Archive.QueryTo(setter), kS_OK);
  const wchar_t *cp[] = {L"cp"};
  PROPVARIANT unknown = UInt32Value(99999);
  EXPECT_EQ(setter->SetProperties(cp, &unknown, 1), kE_INVALIDARG);
  EXPECT_EQ(f.Object->GetCodePage(), 0u);

  const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));
  const struct {
    const char *Name;
    std::optional<UInt32> CodePage;
    std::wstring Text;
  } cases[] = {
      {"CJK in 1252", 1252, L"\u4E2D.txt"},
      {"a letter 1252 would write as its look-alike", 1252, L"\u0101.txt"},
      {"CJK in Latin-1", 28591, L"\u65E5.txt"},
      {"a lone surrogate in UTF-8", std::nullopt, L"a" + loneSurrogate},
      {"a lone surrogate in explicit UTF-8", 65001, loneSurrogate},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    PROPVARIANT value = UInt32Value(c.CodePage.value_or(0));
    ASSERT_EQ(setter->SetProperties(cp, &value, c.CodePage ? 1 : 0), kS_OK);
    // Caught by hand because the error code matters too, not just the type; if nothing is thrown,
    // the failure shows which bytes came out.
    try {
      const std::string bytes = f.Object->UnicodeToBytes(c.Text);
      ADD_FAILURE() << "converted to " << ::testing::PrintToString(bytes);
    } catch (const EOleSysError &e) {
      EXPECT_EQ(e.ErrorCode, platform::kUnmappableNameError);
    }
  }
  // The limit is on the text, not on the code page: 1252 does hold U+00E9, as E9. An empty text
  // converts to no bytes and raises no error.
  PROPVARIANT latin = UInt32Value(1252);
  ASSERT_EQ(setter->SetProperties(cp, &latin, 1), kS_OK);
  EXPECT_EQ(f.Object->UnicodeToBytes(L"caf\u00E9"), "caf\xE9");
  EXPECT_EQ(f.Object->UnicodeToBytes(L""), "");
}

// The wrapper can be built on a null callback; the refusal comes as an exception from each call
// made through it, not as a crash.
TEST(UpdateCallbackWrapper, NullCallbackIsRefused) {
  Tkav7zUpdateCallback wrapper(nullptr);
  EXPECT_THROW(wrapper.GetItemIsDir(0), EOleSysError);
  ISequentialInStream *stream = nullptr;
  EXPECT_THROW((void)wrapper.GetItemStream(0, &stream), EOleSysError);
}

}  // namespace
