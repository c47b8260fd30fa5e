// What the host sees of an opened PHAR: the property tables, item values, archive values,
// and directory entries as PHP stores them.
#include <gtest/gtest.h>

#include <optional>

#include "PharReaderSupport.h"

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
      {kpidMTime, VT_FILETIME, L""}, {kpidPosixAttrib, VT_UI4, L""}, {kpidMethod, VT_BSTR, L""},
      {kpidCRC, VT_UI4, L""},        {kpidHasMetadata, VT_BOOL, L"Has metadata"},
  };
  const std::vector<TRow> archive = {
      {kpidVolumeName, VT_BSTR, L""}, {kpidUnpackVer, VT_UI4, L""},
      {kpidMethod, VT_BSTR, L""},     {kpidHasMetadata, VT_BOOL, L"Has metadata"},
      {kpidSignature, VT_BSTR, L"Signature"}, {0x10002, VT_BSTR, L"Verified with"},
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
  b.Add("deflated", "d", 0x05001000, 1);
  b.Add("bz", "b", 0x2000, 1);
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
      // The permission bits with the regular-file type.
      {L"plain.txt", 3, 3, kUnixEpoch, 0100755, L"Store", Crc32("abc", 3), false},
      {L"late.txt", 4, 4, kUnixEpoch + 0xFFFFFFFFull * 10000000, 0100644, L"Unknown 0",
       Crc32("late", 4), true},
      {L"packed.bin", 1000, 2, kUnixEpoch + 1600000000ull * 10000000, 0100000, L"Unknown 5",
       Crc32("zz", 2), false},
      {L"deflated", 1, 1, kUnixEpoch + 10000000, 0100000, L"Deflate", Crc32("d", 1), false},
      {L"bz", 1, 1, kUnixEpoch + 10000000, 0100000, L"BZip2", Crc32("b", 1), false},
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
  for (PROPID id : std::vector<PROPID>{kpidMTime, kpidCRC, kpidPosixAttrib, kpidHasMetadata})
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
