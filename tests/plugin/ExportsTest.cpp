// The module's exports as the host calls them, through the built binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LoadedPlugin.h"
#include "testhost/CodecCatalogue.h"
#include "testhost/HostBstr.h"

namespace testhost {
namespace {

// Fixture for calling the module's exports through the loaded binary's function pointers. A fatal
// failure in SetUp makes gtest skip the test body, so no export is called when the module did not
// load. The tests mostly follow one pattern: fill an output with a value the export must not leave
// there, call, then check both the result code and what was written.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Plugin.Loaded()) << Plugin.Error;
  }
  // A reference to the shared loader, not a module of the fixture's own: what one test sets in the
  // plug-in, such as a codec catalogue, outlasts that test unless it is undone.
  TPluginLoader &Plugin = LoadedPlugin();
};

// A function the plug-in must overwrite with null.
UInt32 KAV_STDCALL NotAnIsArc(const Byte *, size_t) { return 0; }

TEST_F(ExportsTest, OneFormat) {
  // Starts at a wrong value, so an export that returns kS_OK without writing the count is caught.
  UInt32 count = 77;
  EXPECT_EQ(Plugin.GetNumberOfFormats(&count), kS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Plugin.GetNumberOfFormats(nullptr), kE_POINTER);
}

// One expected answer. Type selects what is compared: Text for VT_BSTR, Number for VT_BOOL and
// VT_UI4, and nothing beyond the type itself for VT_EMPTY.
struct THandlerPropertyCase {
  PROPID Id;
  VARTYPE Type;
  std::wstring Text;   // VT_BSTR
  // Signed and 64 bits wide so that it holds both VARIANT_TRUE, which is -1, and any UInt32.
  Int64 Number = 0;    // VT_BOOL, VT_UI4
};

TEST_F(ExportsTest, HandlerDescriptionOfThePharFormat) {
  const std::vector<THandlerPropertyCase> cases = {
      {kHandlerName, VT_BSTR, L"Phar"},
      {kHandlerExtension, VT_BSTR, L"phar"},
      {kHandlerAddExtension, VT_EMPTY, L""},
      {kHandlerUpdate, VT_BOOL, L"", VARIANT_TRUE},
      {kHandlerKeepName, VT_BOOL, L"", VARIANT_FALSE},
      {kHandlerSignature, VT_EMPTY, L""},
      {kHandlerMultiSignature, VT_EMPTY, L""},
      {kHandlerSignatureOffset, VT_UI4, L"", 0},
      {kHandlerAltStreams, VT_BOOL, L"", VARIANT_FALSE},
      {kHandlerNtSecure, VT_BOOL, L"", VARIANT_FALSE},
      {kHandlerFlags, VT_UI4, L"", 0},
      {kHandlerTimeFlags, VT_EMPTY, L""},
      {13, VT_EMPTY, L""},
      {0xFFFFFFFFu, VT_EMPTY, L""},
  };
  for (const THandlerPropertyCase &c : cases) {
    SCOPED_TRACE("property id " + std::to_string(c.Id));
    THostValue value;
    // Set before the call so that an expected VT_EMPTY has to come from the export, not from a
    // fresh value.
    value.Poison();
    ASSERT_EQ(Plugin.GetHandlerProperty2(0, c.Id, value.Ptr()), kS_OK);
    // Fatal on a mismatch, because the checks below read the union member that belongs to this
    // type.
    ASSERT_EQ(value->vt, c.Type);
    if (c.Type == VT_BSTR) {
      EXPECT_EQ(HostBstrText(value->bstrVal), c.Text);
      // The length is in bytes without the terminator: "Phar" gives 8 where wchar_t has two bytes
      // and 16 where it has four.
      EXPECT_EQ(HostBstrByteLength(value->bstrVal), c.Text.size() * sizeof(wchar_t));
    }
    if (c.Type == VT_BOOL) EXPECT_EQ(value->boolVal, c.Number);
    if (c.Type == VT_UI4) EXPECT_EQ(value->ulVal, static_cast<UInt32>(c.Number));
  }
}

TEST_F(ExportsTest, ClassIdIsSixteenRawBytes) {
  THostValue value;
  ASSERT_EQ(Plugin.GetHandlerProperty2(0, kHandlerClassID, value.Ptr()), kS_OK);
  ASSERT_EQ(value->vt, VT_BSTR);
  const std::vector<Byte> expected = {0xAF, 0xD0, 0x6F, 0x39, 0xD5, 0x92, 0xDB, 0x47,
                                      0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB};
  // Compared as bytes because the BSTR carries binary data, not text; vector equality also fails
  // if the length is not exactly 16.
  EXPECT_EQ(HostBstrBytes(value->bstrVal), expected);
}

TEST_F(ExportsTest, HandlerPropertyOfAMissingFormat) {
  // With one format, 1 is the first index past the end; 0xFFFFFFFF would pass a bounds check done
  // on signed numbers, where it is -1.
  for (UInt32 format : {1u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("format " + std::to_string(format));
    THostValue value;
    value.Poison();
    EXPECT_EQ(Plugin.GetHandlerProperty2(format, kHandlerName, value.Ptr()), kE_INVALIDARG);
    EXPECT_EQ(value->vt, VT_EMPTY);
  }
  EXPECT_EQ(Plugin.GetHandlerProperty2(0, kHandlerName, nullptr), kE_POINTER);
}

TEST_F(ExportsTest, NoQuickSignatureTest) {
  IsArcFunction isArc = &NotAnIsArc;
  EXPECT_EQ(Plugin.GetIsArc(0, &isArc), kS_OK);
  EXPECT_EQ(isArc, nullptr);
  // Set again because the call above has cleared it; otherwise the null check after the failing
  // call would prove nothing.
  isArc = &NotAnIsArc;
  EXPECT_EQ(Plugin.GetIsArc(1, &isArc), kE_INVALIDARG);
  EXPECT_EQ(isArc, nullptr);
}

TEST_F(ExportsTest, CreateObjectHandsOutTheOnlyReference) {
  void *out = nullptr;
  ASSERT_EQ(Plugin.CreateObject(&kPharClassId, &IInArchive::iid, &out), kS_OK);
  ASSERT_NE(out, nullptr);
  auto *archive = static_cast<IInArchive *>(out);
  // AddRef returning 2 shows that creation left a count of exactly 1. The two releases then bring
  // it to 0, after which the pointer must not be used.
  EXPECT_EQ(archive->AddRef(), 2u);
  EXPECT_EQ(archive->Release(), 1u);
  EXPECT_EQ(archive->Release(), 0u);
}

TEST_F(ExportsTest, HandlerAnswersTheHostsArchiveInterfaces) {
  const std::vector<std::pair<const char *, GUID>> interfaces = {
      {"IUnknown", kIidIUnknown},
      {"IInArchive", IInArchive::iid},
      {"IOutArchive", IOutArchive::iid},
      {"ISetProperties", ISetProperties::iid},
      {"IInArchiveGetStream", IInArchiveGetStream::iid},
      {"IArchiveGetRawProps", IArchiveGetRawProps::iid},
      {"ISetCompressCodecsInfo", ISetCompressCodecsInfo::iid},
  };
  void *out = nullptr;
  ASSERT_EQ(Plugin.CreateObject(&kPharClassId, &kIidIUnknown, &out), kS_OK);
  auto *unknown = static_cast<IUnknown *>(out);
  for (const auto &[name, iid] : interfaces) {
    SCOPED_TRACE(name);
    void *got = nullptr;
    ASSERT_EQ(unknown->QueryInterface(iid, &got), kS_OK);
    ASSERT_NE(got, nullptr);
    auto *face = static_cast<IUnknown *>(got);
    // Every interface leads back to the same object.
    void *identity = nullptr;
    ASSERT_EQ(face->QueryInterface(kIidIUnknown, &identity), kS_OK);
    EXPECT_EQ(identity, out);
    static_cast<IUnknown *>(identity)->Release();
    // The count goes 1 for `out`, 2 with `got`, 3 with `identity`, back to 2 after its release,
    // and to 1 here. Another number means a QueryInterface added too many or too few references.
    EXPECT_EQ(face->Release(), 1u);
  }
  EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(ExportsTest, CreateObjectRefusals) {
  GUID otherClass = kPharClassId;
  // Flips one bit of the final byte, so a comparison that stops short of the full 16 bytes would
  // wrongly accept this class.
  otherClass.Data4[7] ^= 1;
  const GUID zeroClass{};
  struct TCase {
    const char *Name;
    const GUID *ClassId;
    const GUID *Iid;
  };
  const std::vector<TCase> cases = {
      {"an interface the handler lacks", &kPharClassId, &IArchiveOpenVolumeCallback::iid},
      {"a stream interface", &kPharClassId, &IInStream::iid},
      {"a class differing in the last byte", &otherClass, &IInArchive::iid},
      {"the zero class", &zeroClass, &kIidIUnknown},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Any non-null address serves here; it is never dereferenced, only expected to be replaced by
    // null on refusal.
    void *out = &otherClass;
    EXPECT_EQ(Plugin.CreateObject(c.ClassId, c.Iid, &out), kE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ExportsTest, CreateObjectWithNullPointers) {
  // The variable's own address is a handy non-null start value, set again before the second call
  // because the first must null it.
  void *out = &out;
  EXPECT_EQ(Plugin.CreateObject(nullptr, &IInArchive::iid, &out), kE_POINTER);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(Plugin.CreateObject(&kPharClassId, nullptr, &out), kE_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Plugin.CreateObject(&kPharClassId, &IInArchive::iid, nullptr), kE_POINTER);
}

TEST_F(ExportsTest, SetCodecsHoldsTheCatalogueUntilReplaced) {
  // Clears whatever catalogue the shared module may hold, and shows that null is accepted as an
  // argument.
  EXPECT_EQ(Plugin.SetCodecs(nullptr), kS_OK);

  THostRef<TCodecCatalogue> first = MakeHost<TCodecCatalogue>(TCodecCatalogue::HostHashers());
  THostRef<TCodecCatalogue> second =
      MakeHost<TCodecCatalogue>(TCodecCatalogue::HostHashers(), false);
  ASSERT_EQ(first->RefCount(), 1u);

  EXPECT_EQ(Plugin.SetCodecs(first.Get()), kS_OK);
  // Only a rise above the test's own reference is required, so the plug-in is free to hold more
  // than one.
  EXPECT_GT(first->RefCount(), 1u);
  // Keeping the catalogue asks nothing of it yet.
  EXPECT_EQ(first->HasherPropCalls, 0u);
  EXPECT_EQ(first->CreateHasherCalls, 0u);
  EXPECT_EQ(first->CoderCalls.load(), 0u);

  // A catalogue without hashers is kept too; the earlier one is let go.
  EXPECT_EQ(Plugin.SetCodecs(second.Get()), kS_OK);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_GT(second->RefCount(), 1u);

  // Besides checking the release, this leaves the shared module without a catalogue for the tests
  // that run after this one.
  EXPECT_EQ(Plugin.SetCodecs(nullptr), kS_OK);
  EXPECT_EQ(second->RefCount(), 1u);
}

TEST_F(ExportsTest, ModulePropertiesForTheLinuxHost) {
  // The pointer is null where the module lacks this export, so it has to be tested before the
  // first call.
  if (Plugin.GetModuleProp == nullptr) GTEST_SKIP() << "not exported on this platform";
  THostValue value;
  value.Poison();
  ASSERT_EQ(Plugin.GetModuleProp(0, value.Ptr()), kS_OK);
  ASSERT_EQ(value->vt, VT_UI4);
  EXPECT_EQ(value->ulVal, 0u) << "interfaces without virtual destructors";
  value.Poison();
  ASSERT_EQ(Plugin.GetModuleProp(1, value.Ptr()), kS_OK);
  EXPECT_TRUE(value->vt == VT_UI4 || value->vt == VT_EMPTY);
  value.Poison();
  // An id without a value is answered with success and VT_EMPTY, not with an error.
  ASSERT_EQ(Plugin.GetModuleProp(2, value.Ptr()), kS_OK);
  EXPECT_EQ(value->vt, VT_EMPTY);
  EXPECT_EQ(Plugin.GetModuleProp(0, nullptr), kE_POINTER);
}

}  // namespace
}  // namespace testhost
