// What the host sees of an opened PHAR: the property tables, item values, archive values,
// and directory entries as PHP stores them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/PharReaderSupport.h"

namespace testhost {
namespace {

class PharPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

constexpr UInt64 kUnixEpoch = 116444736000000000ull;

struct TRow {
  PROPID Id;
  VARTYPE Type;
  std::wstring Name;
};

TEST_F(PharPropertiesTest, Tables) {
  TPharUnderTest phar;
  const std::vector<TRow> items = {
      {kpidPath, VT_BSTR, L""},      {kpidIsDir, VT_BOOL, L""}, {kpidSize, VT_UI8, L""},
      {kpidPackSize, VT_UI8, L""},
      {kpidMTime, VT_FILETIME, L""}, {kpidAttrib, VT_UI4, L""},  {kpidPosixAttrib, VT_UI4, L""},
      {kpidMethod, VT_BSTR, L""},    {kpidCRC, VT_UI4, L""},     {kpidHasMetadata, VT_BOOL, L"Has metadata"},
      {kpidComment, VT_BSTR, L""},   {0x10004, VT_BSTR, L"Metadata objects"},
  };
  const std::vector<TRow> archive = {
      {kpidVolumeName, VT_BSTR, L""}, {kpidUnpackVer, VT_UI4, L""},
      {kpidMethod, VT_BSTR, L""},     {0x10005, VT_BSTR, L"Requires"},
      {kpidHasMetadata, VT_BOOL, L"Has metadata"},
      {kpidComment, VT_BSTR, L""},    {0x10004, VT_BSTR, L"Metadata objects"},
      {kpidSignature, VT_BSTR, L"Signature"}, {0x10002, VT_BSTR, L"Verified with"},
      {0x10003, VT_BSTR, L"Key fingerprint"},
      {kpidReadOnly, VT_BOOL, L""},
  };
  auto check = [](const std::vector<TRow> &rows, UInt32 count, auto info) {
    ASSERT_EQ(count, rows.size());
    for (UInt32 i = 0; i <= count; ++i) {
      BSTR name = nullptr;
      PROPID id = 0;
      VARTYPE type = 0;
      const HRESULT hr = info(i, &name, &id, &type);
      if (i == count) {
        EXPECT_EQ(hr, kE_INVALIDARG);
        EXPECT_EQ(name, nullptr);
        continue;
      }
      ASSERT_EQ(hr, kS_OK);
      EXPECT_EQ(id, rows[i].Id) << i;
      EXPECT_EQ(type, rows[i].Type) << i;
      EXPECT_EQ(name ? HostBstrText(name) : std::wstring(), rows[i].Name) << i;
      HostFreeBstr(name);
    }
  };
  UInt32 n = 0;
  ASSERT_EQ(phar.Archive->GetNumberOfProperties(&n), kS_OK);
  check(items, n, [&](UInt32 i, BSTR *name, PROPID *id, VARTYPE *type) {
    return phar.Archive->GetPropertyInfo(i, name, id, type);
  });
  ASSERT_EQ(phar.Archive->GetNumberOfArchiveProperties(&n), kS_OK);
  check(archive, n, [&](UInt32 i, BSTR *name, PROPID *id, VARTYPE *type) {
    return phar.Archive->GetArchivePropertyInfo(i, name, id, type);
  });
}

TEST_F(PharPropertiesTest, ItemValues) {
  TPharBuilder b;
  b.Add("plain.txt", "abc", 0x1ED, 0);
  b.Add("late.txt", "late", 0x81A4, 0xFFFFFFFF).Metadata = "m";
  TPharEntry &packed = b.Add("packed.bin", "zz", 0x05003000, 1600000000);
  packed.Size = 1000;
  b.Add("deflated", "d", 0x05001000, 2);
  b.Add("bz", "b", 0x2000, 2);
  b.Add("", "nameless");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  ASSERT_EQ(phar.Count(), 7u);

  struct Expect {
    std::wstring Path;
    UInt64 Size, PackSize, MTime;
    UInt32 Attrib;
    std::wstring Method;
    UInt32 Crc;
    bool Metadata;
  } rows[] = {
      // The permission bits with the regular-file type. No time, and the last the field holds,
      // are the zero FILETIME, which the host shows as none.
      {L"plain.txt", 3, 3, 0, 0100755, L"Store", Crc32("abc", 3), false},
      {L"late.txt", 4, 4, 0, 0100644, L"Unknown 0", Crc32("late", 4), true},
      {L"packed.bin", 1000, 2, kUnixEpoch + 1600000000ull * 10000000, 0100000, L"Unknown 5",
       Crc32("zz", 2), false},
      {L"deflated", 1, 1, kUnixEpoch + 20000000, 0100000, L"Deflate", Crc32("d", 1), false},
      {L"bz", 1, 1, kUnixEpoch + 20000000, 0100000, L"BZip2", Crc32("b", 1), false},
  };
  for (UInt32 i = 0; i < 5; ++i) {
    const Expect &e = rows[i];
    SCOPED_TRACE(e.Path);
    EXPECT_EQ(phar.Path(i + 1), e.Path);
    EXPECT_EQ(phar.Number(i + 1, kpidIsDir), 0u);
    EXPECT_EQ(phar.Prop(i + 1, kpidSize).Type, VT_UI8);
    EXPECT_EQ(phar.Number(i + 1, kpidSize), e.Size);
    EXPECT_EQ(phar.Number(i + 1, kpidPackSize), e.PackSize);
    EXPECT_EQ(phar.Prop(i + 1, kpidMTime).Type, VT_FILETIME);
    EXPECT_EQ(phar.Number(i + 1, kpidMTime), e.MTime);
    EXPECT_EQ(phar.Number(i + 1, kpidPosixAttrib), e.Attrib);
    EXPECT_EQ(phar.Text(i + 1, kpidMethod), e.Method);
    EXPECT_EQ(phar.Number(i + 1, kpidCRC), e.Crc);
    EXPECT_EQ(phar.Number(i + 1, kpidHasMetadata), e.Metadata ? 1u : 0u);
  }
  // An empty name leaves the path to the host.
  EXPECT_EQ(phar.Prop(6, kpidPath).Type, VT_EMPTY);
  // Properties the handler does not have, and items that do not exist.
  EXPECT_EQ(phar.Prop(1, kpidName).Type, VT_EMPTY);
  THostValue v;
  EXPECT_EQ(phar.Archive->GetProperty(7, kpidPath, v.Ptr()), kE_INVALIDARG);
  EXPECT_EQ(v->vt, VT_EMPTY);
}

// The host asks for an item's time while it extracts it, in GetStream, and gives the file
// what it gets.
class TTimeAskingCallback : public TExtractCallback {
 public:
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) override {
    THostValue v;
    if (Archive->GetProperty(index, kpidMTime, v.Ptr()) == kS_OK) Times[index] = TPropValue::Of(*v);
    return TExtractCallback::GetStream(index, out, askMode);
  }
  IInArchive *Archive = nullptr;
  std::map<UInt32, TPropValue> Times;
};

UInt64 FileTimeNow() {
  using Ticks = std::chrono::duration<Int64, std::ratio<1, 10000000>>;
  return kUnixEpoch + static_cast<UInt64>(
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A time the host could compare a file with is the same in a listing and in an extraction.
// The others list as the zero FILETIME, which the host shows as no time and takes as older
// than any file, so that `7z u` replaces such an entry whatever the file's time; extracted,
// an entry without a time gets the current time, as PHP's extractTo gives it, and the ends
// of the field the nearest time the field holds.
TEST_F(PharPropertiesTest, TimesListedAndExtracted) {
  const struct {
    UInt32 Stored;
    std::optional<UInt64> Extracted;  // none: the current time
    bool Comparable;
  } cases[] = {
      {0, std::nullopt, false},
      {1, kUnixEpoch + 10000000, false},
      {0xFFFFFFFFu, kUnixEpoch + 0xFFFFFFFFull * 10000000, false},
      {2, kUnixEpoch + 20000000, true},
      {1600000000, kUnixEpoch + 1600000000ull * 10000000, true},
      {0xFFFFFFFEu, kUnixEpoch + 0xFFFFFFFEull * 10000000, true},
  };
  TPharBuilder b;
  for (const auto &c : cases) b.Add("t" + std::to_string(c.Stored), "x", 0x1A4, c.Stored);
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  auto cb = MakeHost<TTimeAskingCallback>();
  cb->Archive = phar.Archive.Get();
  const UInt64 before = FileTimeNow();
  ASSERT_EQ(phar.Archive->Extract(nullptr, kAllPharItems, 0, cb.Get()), kS_OK);
  const UInt64 after = FileTimeNow();
  for (UInt32 i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.Stored);
    const TPropValue listed = phar.Prop(i + 1, kpidMTime);
    EXPECT_EQ(listed.Type, VT_FILETIME);
    EXPECT_EQ(listed.Number, c.Comparable ? *c.Extracted : 0u);
    const TPropValue &extracted = cb->Times[i + 1];
    EXPECT_EQ(extracted.Type, VT_FILETIME);
    if (c.Extracted) {
      EXPECT_EQ(extracted.Number, *c.Extracted);
    } else {
      EXPECT_GE(extracted.Number, before);
      EXPECT_LE(extracted.Number, after);
    }
  }
  // The stub has no time at all, extracted or not.
  EXPECT_EQ(cb->Times[0].Type, VT_EMPTY);
}

TEST_F(PharPropertiesTest, StubItem) {
  TPharBuilder b;
  b.Add("a", "a");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  EXPECT_EQ(phar.Path(0), L"_STUB_");
  EXPECT_EQ(phar.Number(0, kpidIsDir), 0u);
  EXPECT_EQ(phar.Number(0, kpidSize), b.Stub.size());
  EXPECT_EQ(phar.Number(0, kpidPackSize), b.Stub.size());
  EXPECT_EQ(phar.Text(0, kpidMethod), L"Store");
  for (PROPID id : std::vector<PROPID>{kpidMTime, kpidCRC, kpidPosixAttrib, kpidAttrib,
                                       kpidHasMetadata, kpidComment})
    EXPECT_EQ(phar.Prop(0, id).Type, VT_EMPTY) << id;
}

TEST_F(PharPropertiesTest, ArchiveValues) {
  struct Case {
    const char *Name;
    Byte Api0, Api1;
    std::string Alias, Metadata;
    UInt32 Version;
    std::optional<std::wstring> Volume;
    std::optional<UInt64> HasMetadata;
  } cases[] = {
      {"1.1.1", 0x11, 0x10, "", "", 1110, std::nullopt, std::nullopt},
      {"1.1.0 with alias", 0x11, 0x00, "my-alias", "", 1100, L"my-alias", std::nullopt},
      {"nibble A", 0x11, 0xA0, "", "meta", 4512, std::nullopt, 1},
      {"UTF-8 alias", 0x10, 0x00, "caf\xC3\xA9", "", 1000, L"caf\u00E9", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    b.ApiVersion[0] = c.Api0;
    b.ApiVersion[1] = c.Api1;
    b.Alias = c.Alias;
    b.Metadata = c.Metadata;
    b.Add("f", "f");
    TPharUnderTest phar;
    ASSERT_EQ(phar.SetCodePage(65001), kS_OK);
    ASSERT_EQ(phar.Open(b), kS_OK);
    EXPECT_EQ(phar.ArcProp(kpidUnpackVer).Type, VT_UI4);
    EXPECT_EQ(phar.ArcNumber(kpidUnpackVer), c.Version);
    EXPECT_EQ(phar.ArcText(kpidVolumeName), c.Volume);
    EXPECT_EQ(phar.ArcNumber(kpidHasMetadata), c.HasMetadata);
    EXPECT_EQ(phar.ArcNumber(kpidReadOnly), 0u);
    EXPECT_EQ(phar.ArcText(kpidSignature), std::nullopt);
    EXPECT_EQ(phar.ArcNumber(kpidErrorFlags), 0u);
    EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), 0u);
  }
}

// The bytes the archive spans: a signed one ends with its trailer at the end of the file, an
// unsigned one with its entry data, so that the host sees bytes after it. (A file that ends
// before the data does is not opened at all.)
TEST_F(PharPropertiesTest, PhysicalSize) {
  struct Case {
    const char *Name;
    bool Signed;
    std::string After;  // bytes behind the entry data
    size_t Cut;         // bytes taken off the end of the file
    Int64 Difference;   // the physical size less the file size
  } cases[] = {
      {"unsigned", false, "", 0, 0},
      {"signed", true, "", 0, 0},
      {"signed, bytes before the trailer", true, "spare", 0, 0},
      {"unsigned, bytes after the data", false, "tail!", 0, -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    b.Signed = c.Signed;
    b.AfterData = c.After;
    b.Add("a.txt", "alpha");
    b.Add("b.txt", "beta");
    std::vector<Byte> bytes = b.Build();
    bytes.resize(bytes.size() - c.Cut);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(bytes), kS_OK);
    EXPECT_EQ(phar.ArcProp(kpidPhySize).Type, VT_UI8);
    EXPECT_EQ(static_cast<Int64>(*phar.ArcNumber(kpidPhySize)),
              static_cast<Int64>(bytes.size()) + c.Difference);
    phar.Archive->Close();
    EXPECT_EQ(phar.ArcProp(kpidPhySize).Type, VT_EMPTY);
  }
}

// Windows attributes as 7-Zip makes them from a Unix mode: the mode in the high half with the
// Unix-extension flag, the folder bit, and read-only when no one may write.
TEST_F(PharPropertiesTest, WindowsAttributesCarryTheMode) {
  struct Case {
    std::string Name;
    UInt32 Flags;
    UInt32 Attrib;
  } cases[] = {
      {"run.sh", 0x1ED, (0100755u << 16) | 0x8000},
      {"packed.txt", 0x11A4, (0100644u << 16) | 0x8000},
      {"ro.txt", 0x124, (0100444u << 16) | 0x8000 | 0x01},
      {"group-writes.txt", 0x134, (0100464u << 16) | 0x8000},
      {"nothing.txt", 0, (0100000u << 16) | 0x8000 | 0x01},
      {"dir/", 0x1FF, (040777u << 16) | 0x8000 | 0x10},
      {"ro-dir/", 0x16D, (040555u << 16) | 0x8000 | 0x10 | 0x01},
  };
  TPharBuilder b;
  for (const Case &c : cases) b.Add(c.Name, "", c.Flags);
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  for (UInt32 i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(phar.Prop(i + 1, kpidAttrib).Type, VT_UI4);
    EXPECT_EQ(phar.Number(i + 1, kpidAttrib), cases[i].Attrib);
    EXPECT_EQ(phar.Number(i + 1, kpidPosixAttrib), cases[i].Attrib >> 16);
  }
}

// PHP's serialize() text, of the archive and of each entry, as a comment the console can
// print; no comment without metadata.
TEST_F(PharPropertiesTest, MetadataIsShownAsAComment) {
  TPharBuilder b;
  b.Metadata = "a:2:{s:5:\"owner\";s:3:\"ops\";i:0;s:3:\"a\nb\";}";
  b.Add("latin.txt", "x").Metadata = std::string("s:5:\"caf\xE9\x00\";", 12);
  b.Add("utf8.txt", "y").Metadata = "s:3:\"\xE6\x97\xA5\";";
  b.Add("big.txt", "z").Metadata = "s:5000:\"" + std::string(5000, 'q') + "\";";
  b.Add("none.txt", "n");
  // Not serialize() text: its bytes as they are, escaped.
  b.Add("raw.txt", "r").Metadata = "s:6:\"\xE6\x97\xA5\\\\\";";
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  EXPECT_EQ(phar.ArcText(kpidComment), L"[\"owner\" => \"ops\", 0 => \"a\\x0Ab\"]");
  EXPECT_EQ(phar.ArcNumber(kpidHasMetadata), 1u);
  EXPECT_EQ(phar.Text(1, kpidComment), L"\"caf\\xE9\\x00\"");
  EXPECT_EQ(phar.Text(2, kpidComment), std::wstring(L"\"") + wchar_t(0x65E5) + L"\"");
  const std::wstring big = *phar.Text(3, kpidComment);
  EXPECT_EQ(big, L"\"" + std::wstring(4095, L'q') + L" ... [cut: first 4096 characters shown]");
  EXPECT_EQ(phar.Prop(4, kpidComment).Type, VT_EMPTY);
  EXPECT_EQ(phar.Number(4, kpidHasMetadata), 0u);
  EXPECT_EQ(phar.Text(5, kpidComment), std::wstring(L"s:6:\"") + wchar_t(0x65E5) + L"\\\\\\\\\";");
  // Objects in none of them: no warning, no objects.
  EXPECT_EQ(phar.ArcProp(kpidWarning).Type, VT_EMPTY);
  EXPECT_EQ(phar.ArcProp(0x10004).Type, VT_EMPTY);
  EXPECT_EQ(phar.Prop(1, 0x10004).Type, VT_EMPTY);

  TPharBuilder plain;
  plain.Add("a", "a");
  TPharUnderTest without;
  ASSERT_EQ(without.Open(plain), kS_OK);
  EXPECT_EQ(without.ArcProp(kpidComment).Type, VT_EMPTY);
}

// Serialized objects anywhere in the metadata: a warning that names their classes, by its text
// alone, so that the archive stays as writable as any; each place names its own.
TEST_F(PharPropertiesTest, ObjectsInTheMetadataAreWarnedOf) {
  TPharBuilder b;
  b.Metadata = "a:1:{i:0;O:3:\"Foo\":0:{}}";
  b.Add("a.txt", "a");
  b.Add("b.txt", "b").Metadata = "C:7:\"App\\Bar\":0:{}";
  b.Add("c.txt", "c").Metadata = "a:1:{i:0;O:3:\"Foo\":0:{}}";
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  EXPECT_EQ(phar.ArcText(kpidWarning),
            L"The metadata holds serialized PHP objects (PHP before 8.0 creates them, running "
            L"their code, whenever it opens the archive): Foo, App\\Bar");
  EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), 0u);
  EXPECT_EQ(phar.ErrorFlags(), 0u);
  EXPECT_EQ(phar.ArcNumber(kpidReadOnly), 0u);
  EXPECT_EQ(phar.ArcText(0x10004), L"Foo");
  EXPECT_EQ(phar.Prop(1, 0x10004).Type, VT_EMPTY);
  EXPECT_EQ(phar.Text(2, 0x10004), L"App\\Bar");
  EXPECT_EQ(phar.Text(3, 0x10004), L"Foo");
  EXPECT_EQ(phar.Text(2, kpidComment), L"object App\\Bar (Serializable) \"\"");
}

// What a PHP needs to open the archive: the version and the extensions its entries' compression
// and its signature call for.
TEST_F(PharPropertiesTest, RequirementsOfEachKind) {
  const struct {
    UInt32 Flags;
    bool Signed;
    UInt32 SignatureType;
    std::wstring Text;
  } cases[] = {
      {0x1B6, false, 0, L"PHP 5.3 or later with phar"},
      {0x11B6, false, 0, L"PHP 5.3 or later with phar, zlib"},
      {0x21B6, true, 1, L"PHP 5.3 or later with phar, bz2"},
      {0x1B6, true, 4, L"PHP 5.3 or later with phar"},
      {0x11B6, true, 0x10, L"PHP 5.3 or later with phar, zlib, openssl"},
      {0x1B6, true, 0x11, L"PHP 8.1 or later with phar, openssl"},
      {0x21B6, true, 0x12, L"PHP 8.1 or later with phar, bz2, openssl"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    TPharBuilder b;
    b.Add("plain.txt", "p");
    // A compressed entry's bytes need not decode for the listing.
    b.Add("packed.bin", "zz", c.Flags, 0);
    b.Signed = c.Signed;
    b.SignatureType = c.SignatureType;
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    EXPECT_EQ(phar.ArcText(0x10005), c.Text);
  }
}

// PHP stores an empty directory as "name/" with size 0 from API version 1.1.1 on, and its
// compressFiles marks such entries as compressed too. Only such entries are directories.
TEST_F(PharPropertiesTest, DirectoryEntries) {
  struct Case {
    const char *Name;
    Byte Api1;
    std::string Entry;
    std::string Data;
    UInt32 Flags;
    bool IsDir;
    std::wstring Path;
  } cases[] = {
      {"PHP's empty dir", 0x10, "empty/", "", 0x1FF, true, L"empty"},
      {"nested", 0x10, "a/b/", "", 0x1ED, true, L"a/b"},
      {"compressed by compressFiles", 0x10, "gz/", "", 0x11FF, true, L"gz"},
      {"later API version", 0x20, "d/", "", 0x1FF, true, L"d"},
      {"API 1.1.0", 0x00, "old/", "", 0x1FF, false, L"old/"},
      {"with data", 0x10, "full/", "xyz", 0x1A4, false, L"full/"},
      {"no slash", 0x10, "file", "", 0x1A4, false, L"file"},
      {"backslash", 0x10, "win\\", "", 0x1A4, false, L"win\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    b.ApiVersion[1] = c.Api1;
    b.Add(c.Entry, c.Data, c.Flags, 7);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    EXPECT_EQ(phar.Number(1, kpidIsDir), c.IsDir ? 1u : 0u);
    EXPECT_EQ(phar.Path(1), HostSeparators(c.Path));
    // The rest comes from the record as it is, the mode with the entry's type.
    EXPECT_EQ(phar.Number(1, kpidPosixAttrib), (c.Flags & 0x1FF) | (c.IsDir ? 040000u : 0100000u));
    EXPECT_EQ(phar.Number(1, kpidMTime), kUnixEpoch + 70000000);
    EXPECT_EQ(phar.Number(1, kpidCRC), Crc32(c.Data.data(), c.Data.size()));
    EXPECT_EQ(phar.Text(1, kpidMethod), (c.Flags & 0xF000) ? L"Deflate" : L"Store");

    // No data to read: test and extract report it as it is, whatever its flags.
    if (c.IsDir) {
      for (bool test : {false, true}) {
        THostRef<TExtractCallback> cb = phar.Extract({1}, test);
        EXPECT_EQ(cb->Results(), std::vector<Int32>{OperationResult::kOK});
        EXPECT_TRUE(cb->Written(1).empty());
      }
    }
  }
}

// Names are bytes. Without a "cp" option they are UTF-8 (as PHP writes them), and a name
// that is not UTF-8 reads in the system's code page; "cp" decodes every name with its code
// page. A character beyond U+FFFF reaches the host as a UTF-16 pair on both platforms.
TEST_F(PharPropertiesTest, NamesAreDecodedWithTheCodePage) {
  TPharBuilder b;
  b.Add("caf\xC3\xA9/\xE6\x97\xA5.txt", "x");
  b.Add("emoji-\xF0\x9F\x98\x80", "y");
  b.Add("caf\xE9", "z");
  const std::wstring emoji = std::wstring(L"emoji-") + wchar_t(0xD83D) + wchar_t(0xDE00);
#ifdef _WIN32
  wchar_t ansi[8] = {};
  MultiByteToWideChar(CP_ACP, 0, "caf\xE9", 4, ansi, 8);
  const std::wstring systemLatin1 = ansi;
  const std::wstring utf8Latin1 = L"caf\uFFFD";
#else
  // The system's code page is UTF-8, whose escapes give the host the byte back on disk.
  const std::wstring systemLatin1 = L"caf\uEFE9";
  const std::wstring utf8Latin1 = systemLatin1;
#endif
  const struct {
    std::optional<UInt32> CodePage;
    std::wstring Names[3];
  } cases[] = {
      {std::nullopt, {HostSeparators(L"caf\u00E9/\u65E5.txt"), emoji, systemLatin1}},
      {65001, {HostSeparators(L"caf\u00E9/\u65E5.txt"), emoji, utf8Latin1}},
      {1252, {HostSeparators(L"caf\u00C3\u00A9/\u00E6\u2014\u00A5.txt"), L"emoji-\u00F0\u0178\u02DC\u20AC", L"caf\u00E9"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.CodePage.value_or(0xFFFFFFFFu));
    TPharUnderTest phar;
    if (c.CodePage) ASSERT_EQ(phar.SetCodePage(*c.CodePage), kS_OK);
    ASSERT_EQ(phar.Open(b), kS_OK);
    for (UInt32 i = 0; i < 3; ++i) EXPECT_EQ(phar.Path(i + 1), c.Names[i]);
  }
}

TEST_F(PharPropertiesTest, ManyEntries) {
  TPharBuilder b;
  for (int i = 0; i < 3000; ++i) b.Add("dir" + std::to_string(i % 30) + "/f" + std::to_string(i), std::to_string(i));
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  ASSERT_EQ(phar.Count(), 3001u);
  for (UInt32 i = 0; i < 3000; i += 499) {
    const std::string name = "dir" + std::to_string(i % 30) + "/f" + std::to_string(i);
    EXPECT_EQ(phar.Path(i + 1), HostSeparators(std::wstring(name.begin(), name.end())));
  }
  THostRef<TExtractCallback> cb = phar.ExtractAll(true);
  EXPECT_EQ(cb->Results(), std::vector<Int32>(3001, OperationResult::kOK));
}

}  // namespace
}  // namespace testhost
