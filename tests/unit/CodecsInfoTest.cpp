/*
 * Checks how Tkav7zCompressCodecsInfo finds a hasher by identifier in a host's catalogue, and how
 * long it holds on to that host. A scripted catalogue hands out hashers whose digest size is 100
 * plus their index, so a test can read from the found object which entry was chosen. Tests keep a
 * reference of their own to the fake, so that its call count or reference count can still be read
 * after the catalogue is cleared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hashing/CodecsInfo.h"
#include "platform/Platform.h"
#include "utils/Errors.h"

namespace {

class TFakeHasher : public TkavImplements<TkavInterfacedObject, IHasher> {
 public:
  explicit TFakeHasher(UInt32 tag) : Tag(tag) {}
  void KAV_STDCALL Init() override {}
  void KAV_STDCALL Update(const void *, UInt32) override {}
  void KAV_STDCALL Final(Byte *) override {}
  UInt32 KAV_STDCALL GetDigestSize() override { return Tag; }
  UInt32 Tag;
};

struct THasherEntry {
  HRESULT PropResult;
  VARTYPE Type;
  UInt64 Id;
};

class TFakeCatalogue
    : public TkavImplements<TkavInterfacedObject, ICompressCodecsInfo, IHashers> {
 public:
  explicit TFakeCatalogue(std::vector<THasherEntry> entries, bool offerHashers = true)
      : Entries(std::move(entries)), OfferHashers(offerHashers) {}

  HRESULT KAV_STDCALL GetNumMethods(UInt32 *n) override {
    *n = 0;
    return kS_OK;
  }
  HRESULT KAV_STDCALL GetProperty(UInt32, PROPID, PROPVARIANT *) override { return kE_FAIL; }
  HRESULT KAV_STDCALL CreateDecoder(UInt32, const GUID *, void **) override { return kE_FAIL; }
  HRESULT KAV_STDCALL CreateEncoder(UInt32, const GUID *, void **) override { return kE_FAIL; }

  UInt32 KAV_STDCALL GetNumHashers() override {
    ++Calls;
    return static_cast<UInt32>(Entries.size());
  }
  HRESULT KAV_STDCALL GetHasherProp(UInt32 index, PROPID id, PROPVARIANT *value) override {
    ++Calls;
    const THasherEntry &e = Entries.at(index);
    // A failing entry leaves the value untouched, so the reader has only the result code to go by.
    if (id != 0 || e.PropResult != kS_OK) return e.PropResult;
    value->vt = e.Type;
    // The text case ignores Id and gives the digit 7. The other types share the 64-bit field,
    // whose low half holds a small identifier such as 0xA whole.
    if (e.Type == VT_BSTR) value->bstrVal = platform::AllocBstr(L"7");
    else value->uhVal.QuadPart = e.Id;
    return kS_OK;
  }
  HRESULT KAV_STDCALL CreateHasher(UInt32 index, IHasher **hasher) override {
    ++Calls;
    *hasher = MakeRef<TFakeHasher, IHasher>(index + 100).Detach();
    return kS_OK;
  }

  // The class does implement IHashers, so the base would answer for it; a host without hashers has
  // to be imitated by refusing before the base is asked.
  HRESULT QueryInterfaceImpl(const GUID &iid, void **out) override {
    if (iid == IHashers::iid && !OfferHashers) {
      *out = nullptr;
      return kE_NOINTERFACE;
    }
    return TkavImplements::QueryInterfaceImpl(iid, out);
  }

  std::vector<THasherEntry> Entries;
  bool OfferHashers;
  // Counts calls to the three IHashers methods only, so 0 means the hashers were left alone.
  int Calls = 0;
};

TEST(CodecsInfo, EmptyCatalogueHasNoHashers) {
  Tkav7zCompressCodecsInfo info;
  EXPECT_EQ(info.HasherCount(), 0u);
  EXPECT_FALSE(info.FindHasher(1));
  info.SetCodecsInfo(nullptr);
  EXPECT_EQ(info.HasherCount(), 0u);
}

TEST(CodecsInfo, CatalogueWithoutHashersInterface) {
  auto *fake = new TFakeCatalogue({{kS_OK, VT_UI8, 1}}, false);
  TkavRef<ICompressCodecsInfo> catalogue(fake);
  Tkav7zCompressCodecsInfo info;
  info.SetCodecsInfo(catalogue.Get());
  EXPECT_EQ(info.HasherCount(), 0u);
  EXPECT_EQ(fake->Calls, 0);
}

// Index 0 fails and reads as 0, so identifier 1 is first met at index 1, tag 101, and the
// duplicate at index 2 loses. Identifier 0xA stands at index 3, tag 103.
TEST(CodecsInfo, SearchSkipsFailingEntriesAndTakesTheLowestIndex) {
  auto *fake = new TFakeCatalogue({{kE_FAIL, VT_UI8, 1},
                                   {kS_OK, VT_UI8, 1},
                                   {kS_OK, VT_UI8, 1},
                                   {kS_OK, VT_UI4, 0xA},
                                   {kS_OK, VT_BSTR, 0}});
  TkavRef<ICompressCodecsInfo> catalogue(fake);
  Tkav7zCompressCodecsInfo info;
  info.SetCodecsInfo(catalogue.Get());
  EXPECT_EQ(info.HasherCount(), 5u);
  EXPECT_EQ(info.GetHasherID(0), 0u) << "a failing GetHasherProp reads as identifier 0";
  TkavRef<IHasher> crc = info.FindHasher(1);
  ASSERT_TRUE(crc);
  EXPECT_EQ(crc->GetDigestSize(), 101u) << "index 1, the first that answers identifier 1";
  TkavRef<IHasher> sha = info.FindHasher(0xA);
  ASSERT_TRUE(sha);
  EXPECT_EQ(sha->GetDigestSize(), 103u);
  EXPECT_EQ(info.GetHasherID(4), 7u) << "a text identifier is read as a number";
  EXPECT_FALSE(info.FindHasher(0x201));
}

TEST(CodecsInfo, ReleasesTheHostOnReplace) {
  auto *fake = new TFakeCatalogue({});
  TkavRef<ICompressCodecsInfo> catalogue(fake);
  {
    Tkav7zCompressCodecsInfo info;
    info.SetCodecsInfo(catalogue.Get());
    // One reference is the test's own, one the catalogue pointer's and one the IHashers pointer's:
    // 1 + 2 = 3.
    EXPECT_EQ(fake->GetRefCount(), 3) << "the catalogue and its IHashers";
    info.SetCodecsInfo(nullptr);
    EXPECT_EQ(fake->GetRefCount(), 1);
    // Set once more so that the destructor has references to release at the end of the block.
    info.SetCodecsInfo(catalogue.Get());
  }
  EXPECT_EQ(fake->GetRefCount(), 1) << "destruction releases both references";
}

// A type that cannot be turned into a number ends the search with an exception, unlike a failing
// GetHasherProp, which only reads as identifier 0.
TEST(CodecsInfo, IdentifierOfAnUnreadableTypeRaises) {
  auto *fake = new TFakeCatalogue({{kS_OK, VT_FILETIME, 1}});
  TkavRef<ICompressCodecsInfo> catalogue(fake);
  Tkav7zCompressCodecsInfo info;
  info.SetCodecsInfo(catalogue.Get());
  EXPECT_THROW(info.FindHasher(1), EOleSysError);
}

}  // namespace
