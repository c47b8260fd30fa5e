// Creating new archives through the built plug-in, compared byte for byte with the archive
// the byte builder makes from the same fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/WriterHost.h"
#include "testhost/CodecCatalogue.h"

namespace testhost {
namespace {

class WriterCreate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

// PHP opens no archive without entries: whatever would leave only the stub is refused before
// a byte is written. A folder is an entry; data the host withholds from every new entry is
// known only once asked for, and fails the update then.
TEST_F(WriterCreate, ArchiveWithoutEntriesIsRefused) {
  TUpdateItem withheld = Plain(L"w", "withheld");
  withheld.DeclineStream = true;
  TUpdateItem withheld2 = withheld;
  withheld2.Path = L"w2";
  struct TCase {
    const char *What;
    std::vector<TUpdateItem> Items;
    HRESULT Result;
    bool WritesNothing;
  } cases[] = {
      {"no items", {}, kNoEntriesRefusal, true},
      {"only a stub", {Plain(L"_STUB_", "<?php __HALT_COMPILER();")}, kNoEntriesRefusal, true},
      {"every entry withheld", {withheld, withheld2}, kNoEntriesRefusal, false},
      {"one empty folder", {TUpdateItem::Dir(L"d")}, kS_OK, false},
      {"one empty file", {Plain(L"e", "")}, kS_OK, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteNew(c.Items);
    EXPECT_EQ(w.Result, c.Result);
    if (c.WritesNothing) {
      EXPECT_TRUE(w.Bytes.empty());
      EXPECT_TRUE(w.Callback->StreamRequests.empty());
    }
    if (c.Result == kS_OK) {
      TReopened r = Reopen(w.Bytes);
      ASSERT_EQ(r.OpenResult, kS_OK);
      EXPECT_EQ(r.Paths.size(), 2u);
    }
  }
}

TEST_F(WriterCreate, OneHelloEntry) {
  TWritten w = WriteNew({Plain(L"hello", "hello")});
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_EQ(U32At(w.Bytes, 30), 51u);
  EXPECT_EQ(U32At(w.Bytes, 34), 1u);
  // Record: name length, name, size, time, packed size, CRC, flags, metadata length.
  EXPECT_EQ(U32At(w.Bytes, 52), 5u);
  EXPECT_EQ(Text(w.Bytes).substr(56, 5), "hello");
  EXPECT_EQ(U32At(w.Bytes, 61), 5u);
  EXPECT_EQ(U32At(w.Bytes, 65), 0u);
  EXPECT_EQ(U32At(w.Bytes, 69), 5u);
  EXPECT_EQ(U32At(w.Bytes, 73), 0x3610A686u);
  EXPECT_EQ(U32At(w.Bytes, 77), 0x1B6u);
  EXPECT_EQ(U32At(w.Bytes, 81), 0u);
  EXPECT_EQ(Text(w.Bytes).substr(85, 5), "hello");
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("hello", "hello", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());

  TReopened r = Reopen(w.Bytes);
  ASSERT_EQ(r.OpenResult, kS_OK);
  EXPECT_EQ(r.ErrorFlags, 0u);
  EXPECT_EQ(r.Signature.size(), 64u);
  ASSERT_EQ(r.Paths.size(), 2u);
  EXPECT_EQ(r.Paths[1], L"hello");
  EXPECT_EQ(Text(r.Contents[1]), "hello");
}

TEST_F(WriterCreate, HostPropertiesBecomeTimeAndPermissions) {
  struct TCase {
    std::optional<UInt64> MTime;
    std::optional<UInt32> Attrib;
    UInt32 Time, Flags;
  } cases[] = {
      {126444736000000000ull, 0100644, 1000000000u, 0x1A4},
      // Times the field cannot hold are the nearest it holds, never wrapped; 0 stays "no
      // time", so the first second of 1970 and any time before it are 1.
      {116444736000009999ull, 0100755, 1, 0x1ED},
      {116444735990000000ull, 0100644, 1, 0x1A4},        // 1969-12-31 23:59:59
      {113604624000000000ull, 0100644, 1, 0x1A4},        // 1961-01-01
      {1, 0100644, 1, 0x1A4},
      {0, 0100644, 0, 0x1A4},                            // the zero FILETIME: none
      {116444736000000000ull + 0xFFFFFFFFull * 10000000, 0100644, 0xFFFFFFFFu, 0x1A4},
      {116444736000000000ull + 0x100000000ull * 10000000, 0100644, 0xFFFFFFFFu, 0x1A4},
      {181380048000000000ull, 0100644, 0xFFFFFFFFu, 0x1A4},  // 2175-10-13
      {~0ull, 0100644, 0xFFFFFFFFu, 0x1A4},
      {std::nullopt, 0107777, 0, 0x1FF},
      {std::nullopt, std::nullopt, 0, 0x1B6},
#ifdef _WIN32
      // The Windows host's made-up modes are no modes: the default, read-only kept.
      {std::nullopt, 0100777, 0, 0666},
      {std::nullopt, 0100555, 0, 0444},
#else
      {std::nullopt, 0100777, 0, 0777},
      {std::nullopt, 0100555, 0, 0555},
#endif
  };
  for (const TCase &c : cases) {
    TUpdateItem item = Plain(L"f", "x");
    item.MTime = c.MTime;
    item.PosixAttrib = c.Attrib;
    TWritten w = WriteNew({item});
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = NewArchiveBuilder();
    expected.Add("f", "x", c.Flags, c.Time);
    EXPECT_EQ(w.Bytes, expected.Build()) << "time " << c.Time << " flags " << c.Flags;
  }
}

TEST_F(WriterCreate, PropertiesOfOddTypesFallBackOrFail) {
  // A time or mode of another type is no reason to fail; a path or size of another type is.
  struct TCase {
    PROPID Id;
    HRESULT Expected;
  } cases[] = {
      {kpidMTime, kS_OK}, {kpidPosixAttrib, kS_OK}, {kpidPath, kE_INVALIDARG},
      {kpidSize, kE_INVALIDARG}, {kpidIsDir, kE_INVALIDARG},
  };
  for (const TCase &c : cases) {
    THandler h;
    ASSERT_TRUE(h.Ready());
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"f", "x")});
    callback->PropertyHook = [&](UInt32, PROPID id, PROPVARIANT *value, HRESULT &) {
      if (id != c.Id) return false;
      value->vt = VT_I8;
      value->hVal.QuadPart = 7;
      return true;
    };
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected) << "property " << c.Id;
    if (c.Expected == kS_OK) {
      TPharBuilder expected = NewArchiveBuilder();
      expected.Add("f", "x", 0x1B6, 0);
      EXPECT_EQ(out->Data, expected.Build());
    } else {
      EXPECT_TRUE(out->Data.empty());
    }
  }
}

// A folder is an entry of its own, as PHP's addEmptyDir writes it ("name/", no data, CRC 0,
// API version 1.1.1), unless other entries lie below it; files keep the host's order.
TEST_F(WriterCreate, EmptyFoldersAreEntriesAndFilesKeepTheHostsOrder) {
  TUpdateItem bare = TUpdateItem::Dir(L"bare");
  bare.PosixAttrib.reset();
  bare.MTime = 126444736000000000ull;
  std::vector<TUpdateItem> items = {TUpdateItem::Dir(L"d"), Plain(L"d/b", "bb"),
                                    Plain(L"a", "a"), TUpdateItem::Dir(L"e"),
                                    TUpdateItem::Dir(L"f"), TUpdateItem::Dir(L"f/g"),
                                    bare, Plain(L"empty", "")};
  TWritten w = WriteNew(items, {TOption::Num(L"p", 0600)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.ApiVersion[1] = 0x10;
  expected.Add("d/b", "bb", 0x180);
  expected.Add("a", "a", 0x180);
  // A folder gets the bits of "p" and may be entered wherever it may be read, whatever its
  // own bits (0755 from the host, none for "bare").
  expected.Add("e/", "", 0700);
  expected.Add("f/g/", "", 0700);
  expected.Add("bare/", "", 0700, 1000000000);
  expected.Add("empty", "", 0x180);
  EXPECT_EQ(w.Bytes, expected.Build());
  // A folder is never asked for its size or data.
  for (auto [index, id] : w.Callback->PropertyRequests)
    if (items[index].IsDir) EXPECT_NE(id, static_cast<PROPID>(kpidSize));
  EXPECT_EQ(w.Callback->StreamRequests, (std::vector<UInt32>{1, 2, 7}));

  TReopened r = Reopen(w.Bytes);
  ASSERT_EQ(r.OpenResult, kS_OK);
  EXPECT_EQ(r.Paths, (std::vector<std::wstring>{L"_STUB_", HostSeparators(L"d/b"), L"a", L"e",
                                                HostSeparators(L"f/g"), L"bare", L"empty"}));
}

// Without folders the API version stays 1.1.0.
TEST_F(WriterCreate, FilesOnlyKeepTheOlderApiVersion) {
  TWritten w = WriteNew({TUpdateItem::Dir(L"d"), Plain(L"d/x", "x")});
  ASSERT_EQ(w.Result, kS_OK);
  ASSERT_GT(w.Bytes.size(), 40u);
  EXPECT_EQ(w.Bytes[38], 0x11);
  EXPECT_EQ(w.Bytes[39], 0x00);
}

TEST_F(WriterCreate, DeclinedItemIsLeftOut) {
  TUpdateItem declined = Plain(L"b", "bbb");
  declined.DeclineStream = true;
  TWritten w = WriteNew({Plain(L"a", "aa"), declined, Plain(L"c", "c")});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("a", "aa", 0x1B6);
  expected.Add("c", "c", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
}

TEST_F(WriterCreate, DeliveredBytesCountNotTheDeclaredSize) {
  TUpdateItem fewer = Plain(L"fewer", "12345");
  fewer.Size = 10;
  TUpdateItem more = Plain(L"more", "123456789");
  more.Size = 2;
  TWritten w = WriteNew({fewer, more});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("fewer", "12345", 0x1B6);
  expected.Add("more", "123456789", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
  ASSERT_FALSE(w.Callback->Totals.empty());
  EXPECT_EQ(w.Callback->Totals.back(), 12u) << "the total is what the host declared";
  for (UInt64 done : w.Callback->Completions) EXPECT_LE(done, 12u);
}

// The host declares no size for data it has not read yet (standard input, a pipe): what
// arrives is stored, small or large, through a stream that cannot seek.
TEST_F(WriterCreate, DataOfUnknownSizeIsStoredAsItArrives) {
  std::string large;
  for (int i = 0; large.size() < 0x180000; ++i) large += std::to_string(i) + "\n";
  const struct {
    const char *What;
    std::string Data;
  } cases[] = {
      {"empty", ""},
      {"small", "hi\n"},
      {"past a MiB", large},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TUpdateItem piped = Plain(L"h.txt", c.Data);
    piped.Size = ~UInt64{0};
    piped.SequentialStream = true;
    TWritten w = WriteNew({piped, Plain(L"after", "after")});
    ASSERT_EQ(w.Result, kS_OK);
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    ASSERT_EQ(r.Paths.size(), 3u);
    EXPECT_EQ(r.Paths[1], L"h.txt");
    EXPECT_EQ(Text(r.Contents[1]), c.Data);
    EXPECT_EQ(Text(r.Contents[2]), "after");
    // The unknown size counts for nothing in the total, and no report passes it.
    ASSERT_FALSE(w.Callback->Totals.empty());
    EXPECT_EQ(w.Callback->Totals.back(), 5u);
    for (UInt64 done : w.Callback->Completions) EXPECT_LE(done, 5u);
  }
}

TEST_F(WriterCreate, DeclaredSizeOverFourGiBIsRefused) {
  TUpdateItem big = Plain(L"big", "x");
  big.Size = 0x100000000ull;
  TWritten w = WriteNew({big});
  EXPECT_EQ(w.Result, kFileTooLargeRefusal);
  EXPECT_TRUE(w.Bytes.empty());
}

TEST_F(WriterCreate, HostStub) {
  const std::string halt = "__HALT_COMPILER();";
  std::string exact(0x100000 - halt.size(), 'x');
  exact += halt;
  struct TCase {
    const char *What;
    std::string Stub;
    HRESULT Result;
    std::string Written;
  } cases[] = {
      {"trailing text dropped", "<?php echo 1;\n" + halt + " ?>\nrest", kS_OK,
       "<?php echo 1;\n__HALT_COMPILER(); ?>\r\n"},
      {"bare terminator", halt, kS_OK, "__HALT_COMPILER(); ?>\r\n"},
      {"exactly 1 MiB", exact, kS_OK, exact + " ?>\r\n"},
      {"1 MiB and one byte", exact + "y", kS_OK, exact + " ?>\r\n"},
      {"1.2 MB", "<?php " + std::string(1200000, '#') + halt + "\nrest", kS_OK,
       "<?php " + std::string(1200000, '#') + halt + " ?>\r\n"},
      {"terminator across the buffer's end", std::string(0x100000 - 9, '#') + halt + " ?>", kS_OK,
       std::string(0x100000 - 9, '#') + halt + " ?>\r\n"},
      {"3 MiB, no terminator", std::string(3 * 0x100000, '#'), kStubWithoutTerminatorRefusal, ""},
      {"no terminator", "<?php echo 1; __HALT_COMPILER() ?>", kStubWithoutTerminatorRefusal, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteNew({Plain(L"a", "A"), Plain(L"_STUB_", c.Stub)});
    ASSERT_EQ(w.Result, c.Result);
    if (c.Result != kS_OK) {
      EXPECT_TRUE(w.Bytes.empty());
      continue;
    }
    TPharBuilder expected = NewArchiveBuilder();
    expected.Stub = c.Written;
    expected.Add("a", "A", 0x1B6);
    EXPECT_EQ(w.Bytes, expected.Build());
  }
}

TEST_F(WriterCreate, FirstOfTwoHostStubsIsTheStub) {
  const std::string second = "<?php echo 2; __HALT_COMPILER();";
  TWritten w = WriteNew({Plain(L"_STUB_", "<?php echo 1; __HALT_COMPILER();"),
                         Plain(L"_STUB_", second)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Stub = "<?php echo 1; __HALT_COMPILER(); ?>\r\n";
  expected.Add("_STUB_", second, 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
}

TEST_F(WriterCreate, StubTheHostWithholdsEndsTheUpdate) {
  TUpdateItem stub = Plain(L"_STUB_", "<?php __HALT_COMPILER();");
  stub.DeclineStream = true;
  TWritten w = WriteNew({stub, Plain(L"a", "a")});
  EXPECT_EQ(w.Result, kS_FALSE);
}

// A manifest length whose low byte is a line end would be read as the stub's line end, by
// PHP after a stub ending in " ?>" and by our reader after one ending in " ?>" LF; PHP's own
// writer adds one spare byte to the manifest then, and so does ours, whatever the stub.
TEST_F(WriterCreate, ManifestLengthIsNeverALineEnd) {
  // L = 18 + 28 + name length: names of 220 and 223 bytes give 0x10A and 0x10D.
  for (size_t nameLength : {220u, 223u, 221u}) {
    std::wstring name(nameLength, L'n');
    TWritten w = WriteNew({Plain(name, "data")});
    ASSERT_EQ(w.Result, kS_OK);
    const UInt32 natural = static_cast<UInt32>(46 + nameLength);
    const bool padded = (natural & 0xFF) == 0x0A || (natural & 0xFF) == 0x0D;
    EXPECT_EQ(U32At(w.Bytes, 30), natural + (padded ? 1 : 0)) << nameLength;
    TPharBuilder expected = NewArchiveBuilder();
    expected.Add(std::string(nameLength, 'n'), "data", 0x1B6);
    if (padded) expected.SpareManifestBytes = std::string(1, '\0');
    EXPECT_EQ(w.Bytes, expected.Build());
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    ASSERT_EQ(r.Contents.size(), 2u);
    EXPECT_EQ(Text(r.Contents[1]), "data");
  }
}

TEST_F(WriterCreate, ManifestOverOneMiB) {
  std::vector<TUpdateItem> items;
  for (int i = 0; i < 1100; ++i) items.push_back(Plain(std::wstring(1000, L'a' + i % 26) + std::to_wstring(i), ""));
  TWritten w = WriteNew(items);
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_GT(U32At(w.Bytes, 30), 0x100000u);
  TReopened r = Reopen(w.Bytes);
  ASSERT_EQ(r.OpenResult, kS_OK);
  EXPECT_EQ(r.ErrorFlags, 0u);
  ASSERT_EQ(r.Paths.size(), 1101u);
  EXPECT_EQ(r.Paths[1100], std::wstring(1000, L'a' + 1099 % 26) + L"1099");
}

// The tree 7z x makes of an archive with an entry "_STUB_": the stub comes back from
// ".phar/stub.php", the entry from "_STUB_", and the folder ".phar" needs no entry; an empty
// folder ".phar" would be one PHP hides, and is refused.
TEST_F(WriterCreate, TreeOfAnArchiveWithAnEntryNamedLikeTheStub) {
  TWritten w = WriteNew({TUpdateItem::Dir(L".phar"), Plain(L".phar/stub.php", "<?php __HALT_COMPILER();"),
                         Plain(L"_STUB_", "entry"), Plain(L"a", "A")});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Stub = "<?php __HALT_COMPILER(); ?>\r\n";
  expected.Add("_STUB_", "entry", 0x1B6);
  expected.Add("a", "A", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
  TReopened r = Reopen(w.Bytes);
  ASSERT_EQ(r.OpenResult, kS_OK);
#ifdef _WIN32
  EXPECT_EQ(r.Paths[0], L".phar\\stub.php");
#else
  EXPECT_EQ(r.Paths[0], L".phar/stub.php");
#endif
  TWritten empty = WriteNew({TUpdateItem::Dir(L".phar"), Plain(L"a", "A")});
  EXPECT_EQ(empty.Result, kInvalidNameRefusal);
  EXPECT_TRUE(empty.Bytes.empty());
}

TEST_F(WriterCreate, HostFolderSeparators) {
  TWritten w = WriteNew({Plain(L"dir\\sub\\f.txt", "x"), Plain(L"dir/g.txt", "y")});
#ifdef _WIN32
  // The Windows host separates folders with "\", which PHP cannot reach inside an archive.
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("dir/sub/f.txt", "x", 0x1B6);
  expected.Add("dir/g.txt", "y", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
#else
  // On POSIX a "\" is part of the file's name, and PHP reads no entry of such a name.
  EXPECT_EQ(w.Result, kInvalidNameRefusal);
  EXPECT_TRUE(w.Bytes.empty());
#endif
}

TEST_F(WriterCreate, ProgressTotalIsTheDeclaredSizesAndEndsComplete) {
  std::string big(3 * 1024 * 1024, 'b');
  TWritten w = WriteNew({Plain(L"a", "aaaa"), Plain(L"big", big)});
  ASSERT_EQ(w.Result, kS_OK);
  ASSERT_EQ(w.Callback->Totals.size(), 1u);
  EXPECT_EQ(w.Callback->Totals[0], big.size() + 4);
  ASSERT_FALSE(w.Callback->Completions.empty());
  EXPECT_EQ(w.Callback->Completions.back(), big.size() + 4);
}

TEST_F(WriterCreate, BigEntriesPassThroughTheTemporaryFile) {
  // Larger than the 16 MiB kept in memory, so the entry data spills to a temporary file.
  // Every 4 KiB block differs, so that bytes out of place show.
  std::string big;
  big.reserve(17 * 1024 * 1024 + 5);
  for (UInt32 block = 0; big.size() < 17 * 1024 * 1024; ++block)
    big += std::string(4096, static_cast<char>(block)) + std::to_string(block);
  big.resize(17 * 1024 * 1024 + 5, 'e');
  TWritten w = WriteNew({Plain(L"small", "s"), Plain(L"big", big), Plain(L"tail", "t")});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("small", "s", 0x1B6);
  expected.Add("big", big, 0x1B6);
  expected.Add("tail", "t", 0x1B6);
  EXPECT_TRUE(w.Bytes == expected.Build());
}

TEST_F(WriterCreate, HasherThatCannotMakeTheDigestFailsBeforeWriting) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  // A host SHA-256 that reports no digest size, as a CryptoAPI hasher without a hash object.
  TListedHasher broken;
  broken.Id = kHostSha256;
  broken.Name = L"SHA256";
  broken.DigestSize = 0;
  auto catalogue = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{broken});
  THostRef<ISetCompressCodecsInfo> setCodecs;
  ASSERT_EQ(h.In->QueryInterface(ISetCompressCodecsInfo::iid, setCodecs.OutVoid()), kS_OK);
  ASSERT_EQ(setCodecs->SetCompressCodecsInfo(catalogue.Get()), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "a")});
  auto out = MakeHost<TMemoryOutStream>();
  EXPECT_EQ(h.Update(callback.Get(), out.Get()), kE_FAIL);
  EXPECT_TRUE(out->Data.empty());
  EXPECT_TRUE(callback->StreamRequests.empty());

  // With a sound host hasher the same handler writes, and the host's hasher signs.
  TListedHasher sound;
  sound.Id = kHostSha256;
  sound.Name = L"SHA256";
  sound.DigestSize = 32;
  sound.Digest = [](const std::vector<Byte> &data) { return Sha256(data); };
  auto good = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{sound});
  ASSERT_EQ(setCodecs->SetCompressCodecsInfo(good.Get()), kS_OK);
  auto again = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "a")});
  auto out2 = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(again.Get(), out2.Get()), kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("a", "a", 0x1B6);
  EXPECT_EQ(out2->Data, expected.Build());
}

TEST_F(WriterCreate, ItemInfoTheHandlerRefuses) {
  TPharBuilder old;
  old.Add("a", "a");
  old.Add("b", "b");
  old.Add("c", "c");
  struct TCase {
    const char *What;
    bool WithArchive, NewData, NewProps;
    UInt32 OldIndex;
    HRESULT Result;
  } cases[] = {
      {"new data without properties", false, true, false, kNotInArchive, kE_INVALIDARG},
      {"properties without data", false, false, true, kNotInArchive, kE_INVALIDARG},
      {"kept without an archive", false, false, false, 0, kE_INVALIDARG},
      {"kept, no old index", true, false, false, kNotInArchive, kE_INVALIDARG},
      {"kept old item 3", true, false, false, 3, kS_OK},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TUpdateItem item = Plain(L"x", "x");
    item.NewData = c.NewData;
    item.NewProps = c.NewProps;
    item.IndexInArchive = c.OldIndex;
    TWritten w = c.WithArchive ? WriteUpdate(old.Build(), {item}) : WriteNew({item});
    EXPECT_EQ(w.Result, c.Result);
    if (c.Result != kS_OK) EXPECT_TRUE(w.Bytes.empty());
  }
}

TEST_F(WriterCreate, HostAnswersOtherThanSuccessEndTheUpdate) {
  {
    THandler h;
    ASSERT_TRUE(h.Ready());
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"x", "x")});
    callback->InfoFault = TCallFault::At(1, kS_FALSE);
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), kS_FALSE);
    EXPECT_TRUE(out->Data.empty());
  }
  THandler h;
  ASSERT_TRUE(h.Ready());
  auto out = MakeHost<TMemoryOutStream>();
  // Without a callback the handler asks for no item, and an archive of none is refused.
  EXPECT_EQ(h.Out->UpdateItems(out.Get(), 1, nullptr), kE_INVALIDARG);
  EXPECT_TRUE(out->Data.empty());
  EXPECT_EQ(h.Out->UpdateItems(out.Get(), 0, nullptr), kNoEntriesRefusal);
  EXPECT_TRUE(out->Data.empty());
  auto callback = MakeHost<TUpdateCallback>();
  EXPECT_EQ(h.Out->UpdateItems(nullptr, 0, callback.Get()), kE_POINTER);
}

TEST_F(WriterCreate, MissingPathIsRefused) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"f", "x")});
  callback->PropertyHook = [](UInt32, PROPID id, PROPVARIANT *, HRESULT &) { return id == kpidPath; };
  auto out = MakeHost<TMemoryOutStream>();
  EXPECT_EQ(h.Update(callback.Get(), out.Get()), kE_INVALIDARG);
}

// Names go in as UTF-8 unless "cp" says otherwise, and only as UTF-8 PHP reads; the host's
// UTF-16 pairs make one code point, also in a 32-bit wchar_t.
TEST_F(WriterCreate, NamesAreUtf8UnlessToldOtherwise) {
  const std::wstring emoji = std::wstring(L"emoji ") + wchar_t(0xD83D) + wchar_t(0xDE00);
  const struct {
    std::vector<TOption> Options;
    std::wstring Path;
    std::string Name;
  } cases[] = {
      {{}, emoji, "emoji \xF0\x9F\x98\x80"},
      {{}, L"\u65E5\u672C/\u8A9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt"},
      {{}, L"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      // Bytes of another code page go in only where they are UTF-8 too, as PHP reads names.
      {{TOption::Num(L"cp", 1252)}, L"\u00C3\u00A9", "\xC3\xA9"},
  };
  for (const auto &c : cases) {
    TWritten w = WriteNew({Plain(c.Path, "x")}, c.Options);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = NewArchiveBuilder();
    expected.Add(c.Name, "x", 0x1B6);
    EXPECT_EQ(w.Bytes, expected.Build()) << c.Name;
  }
}

// Entries keep whole seconds: the host is told to compare times as Unix seconds.
TEST_F(WriterCreate, FileTimeTypeIsUnixSeconds) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  UInt32 type = 77;
  EXPECT_EQ(h.Out->GetFileTimeType(&type), kS_OK);
  EXPECT_EQ(type, 1u);
}

// A link arrives with the link type in its mode and the link's text as its data; it is
// refused before anything is written, also with "p" set. Other types are no links.
TEST_F(WriterCreate, SymbolicLinksAreRefused) {
  const struct {
    UInt32 Attrib;
    std::vector<TOption> Options;
    HRESULT Expected;
  } cases[] = {
      {0120777, {}, kSymbolicLinkRefusal},
      {0120755, {TOption::Num(L"p", 0644)}, kSymbolicLinkRefusal},
      {0100777 & ~0111u, {}, kS_OK},
      {0010644, {}, kS_OK},
  };
  for (const auto &c : cases) {
    TUpdateItem link = Plain(L"link.txt", "target.txt");
    link.PosixAttrib = c.Attrib;
    TWritten w = WriteNew({Plain(L"target.txt", "x"), link}, c.Options);
    EXPECT_EQ(w.Result, c.Expected) << std::oct << c.Attrib;
    if (c.Expected != kS_OK) {
      EXPECT_TRUE(w.Bytes.empty());
      EXPECT_TRUE(w.Callback->StreamRequests.empty());
    }
  }
}

}  // namespace
}  // namespace testhost
