// Updating an opened archive: what stays, in which order, with which stub and signature, and
// which archives are refused before anything is written.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "support/WriterHost.h"

namespace testhost {
namespace {

class WriterUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

// A signed archive with alias, metadata and entries of every compression, as PHP writes them.
TPharBuilder OldArchive() {
  TPharBuilder b;
  b.Signed = true;
  b.Alias = "app.phar";
  b.Metadata = "a:1:{i:0;s:1:\"m\";}";
  b.Add("stored.txt", "hello", 0x1A4, 1600000000).Metadata = "s:1:\"e\";";
  TPharEntry &deflated = b.Add("deflated.txt", std::string("\xCB\x48\xCD\xC9\xC9\x07\x00", 7), 0x11A4, 1600000001);
  deflated.Size = 5;
  deflated.Crc = 0x3610A686;
  TPharEntry &bzipped = b.Add("bzipped.txt", "BZh91AY&SY-fake-bzip2-data", 0x21B6, 1600000002);
  bzipped.Size = 1000;
  bzipped.Crc = 0x01020304;
  b.Add("last.txt", "", 0x1ED, 1600000003);
  return b;
}

std::vector<TUpdateItem> KeepAll(size_t oldItems) {
  std::vector<TUpdateItem> items;
  for (UInt32 i = 0; i < oldItems; ++i) items.push_back(TUpdateItem::Kept(i));
  return items;
}

TEST_F(WriterUpdate, KeepingEverythingReproducesTheArchive) {
  const std::vector<Byte> old = OldArchive().Build();
  TWritten w = WriteUpdate(old, KeepAll(5));
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_EQ(w.Bytes, old);
  EXPECT_TRUE(w.Callback->StreamRequests.empty());
}

TEST_F(WriterUpdate, KeptEntriesComeFirstInTheirOldOrderThenTheNewOnes) {
  TWritten w = WriteUpdate(OldArchive().Build(),
                           {TUpdateItem::Kept(3), Plain(L"n2", "two"), TUpdateItem::Kept(1),
                            Plain(L"n3", "three"), TUpdateItem::Kept(0)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder old = OldArchive();
  TPharBuilder expected = OldArchive();
  expected.Entries = {old.Entries[0], old.Entries[2]};
  expected.Add("n2", "two", 0x1B6);
  expected.Add("n3", "three", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
}

TEST_F(WriterUpdate, ReplacedEntryMovesBehindTheKeptOnes) {
  TWritten w = WriteUpdate(OldArchive().Build(),
                           {TUpdateItem::Kept(0), TUpdateItem::Changed(1, L"stored.txt", Bytes("new")),
                            TUpdateItem::Kept(2)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder old = OldArchive();
  TPharBuilder expected = OldArchive();
  expected.Entries = {old.Entries[1]};
  expected.Add("stored.txt", "new", 0x1A4).Metadata = old.Entries[0].Metadata;
  EXPECT_EQ(w.Bytes, expected.Build());
}

// New data for an old entry keeps what the host does not hand over, as PHP's
// $phar[name] = data does: the entry's metadata, and its permission bits when the host has
// no mode of the file to give. The compression bits and any other bits of the old flags
// described the old data, and go with it, as in PHP.
TEST_F(WriterUpdate, ReplacedEntryKeepsItsMetadataAndWhatTheHostDoesNotGive) {
  TPharBuilder old;
  old.Signed = true;
  old.Add("meta.txt", "old", 0x0A0E01ED, 5).Metadata = "a:1:{s:1:\"k\";s:1:\"v\";}";
  TPharEntry &packed = old.Add("packed.txt", std::string("\xCB\x48\xCD\xC9\xC9\x07\x00", 7), 0x1180, 6);
  packed.Size = 5;
  packed.Crc = 0x3610A686;
  const std::string meta = old.Entries[0].Metadata;
  const struct {
    const char *What;
    UInt32 OldIndex;
    std::optional<UInt32> HostMode;
    std::vector<TOption> Options;
    UInt32 Flags;
    std::string Metadata;
  } cases[] = {
      {"the host's mode", 1, 0100600, {}, 0x180, meta},
      {"no mode from the host", 1, std::nullopt, {}, 0x1ED, meta},
      {"the mode option", 1, 0100600, {TOption::Num(L"p", 0640)}, 0x1A0, meta},
#ifdef _WIN32
      // The Windows host's made-up modes are no modes: the entry's own bits, read-only kept.
      {"a made-up mode", 1, 0100777, {}, 0x1ED, meta},
      {"a made-up read-only mode", 1, 0100555, {}, 0x16D, meta},
#else
      {"a made-up mode", 1, 0100777, {}, 0x1FF, meta},
      {"a made-up read-only mode", 1, 0100555, {}, 0x16D, meta},
#endif
      {"a compressed entry with no metadata, stored now", 2, std::nullopt, {}, 0x180, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TUpdateItem changed = TUpdateItem::Changed(c.OldIndex, L"new name", Bytes("fresh"));
    changed.PosixAttrib = c.HostMode;
    changed.MTime = 126444736000000000ull;
    std::vector<TUpdateItem> items = {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2)};
    items[c.OldIndex] = changed;
    std::vector<TOption> options = c.Options;
    options.push_back(TOption::Num(L"h", 0));
    TWritten w = WriteUpdate(old.Build(), items, options);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = old;
    expected.Entries.erase(expected.Entries.begin() + (c.OldIndex - 1));
    expected.Add("new name", "fresh", c.Flags, 1000000000).Metadata = c.Metadata;
    EXPECT_EQ(w.Bytes, expected.Build());
  }
  // A new entry beside them has none.
  TWritten w = WriteUpdate(old.Build(), {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2),
                                         Plain(L"meta.txt2", "n")}, {TOption::Num(L"h", 0)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = old;
  expected.Add("meta.txt2", "n", 0x1B6);
  EXPECT_EQ(w.Bytes, expected.Build());
}

TEST_F(WriterUpdate, RenamedEntryKeepsItsPlaceDataAndCompression) {
  struct TCase {
    std::vector<TOption> Options;
    std::optional<UInt32> HostAttrib;
    std::optional<UInt64> HostTime;
    UInt32 Flags, Time;
  } cases[] = {
      // Deflate bits stay, the permission bits come from "p".
      {{TOption::Str(L"p", L"600")}, std::nullopt, std::nullopt, 0x1180, 1600000001},
      // The host's own mode and time for the renamed item, as 7-Zip passes on the old ones.
      {{}, 0100644, 126444736000000000ull, 0x11A4, 1000000000},
      // A mode or time the host does not give back (the listing shows none for a time at
      // either end of the field): the entry's own.
      {{}, std::nullopt, std::nullopt, 0x11A4, 1600000001},
      {{}, 0100644, 0, 0x11A4, 1600000001},
#ifdef _WIN32
      // A mode the Windows host made up leaves the entry's own bits as they were.
      {{}, 0100777, std::nullopt, 0x11A4, 1600000001},
#else
      {{}, 0100777, std::nullopt, 0x11FF, 1600000001},
#endif
  };
  for (const TCase &c : cases) {
    TUpdateItem renamed = TUpdateItem::Renamed(2, L"renamed.txt");
    renamed.PosixAttrib = c.HostAttrib;
    renamed.MTime = c.HostTime;
    TWritten w = WriteUpdate(OldArchive().Build(),
                             {TUpdateItem::Kept(0), TUpdateItem::Kept(1), renamed, TUpdateItem::Kept(3)},
                             c.Options);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = OldArchive();
    expected.Entries.pop_back();
    expected.Entries[1].Name = "renamed.txt";
    expected.Entries[1].Flags = c.Flags;
    expected.Entries[1].Time = c.Time;
    EXPECT_EQ(w.Bytes, expected.Build()) << "flags " << c.Flags;
  }
}

// A folder entry is renamed, kept and deleted like a file; the API version stays 1.1.1.
TEST_F(WriterUpdate, FolderEntriesAreRenamedKeptAndDeleted) {
  TPharBuilder old;
  old.Signed = true;
  old.Add("a.txt", "a", 0x1A4, 5);
  old.Add("empty/", "", 0x1FF, 6);
  old.Add("other/", "", 0x1ED, 7);
  struct TEntry {
    std::string Name, Data;
    UInt32 Flags, Time;
  };
  const TEntry a{"a.txt", "a", 0x1A4, 5}, empty{"empty/", "", 0x1FF, 6}, other{"other/", "", 0x1ED, 7};
  TUpdateItem renamed = TUpdateItem::Renamed(2, L"renamed");
  renamed.MTime = 116444736000000000ull + 60000000ull;
  renamed.PosixAttrib = 040777;
  TUpdateItem moved = renamed;
  moved.Path = L"x/y";
  const struct {
    const char *What;
    std::vector<TUpdateItem> Items;
    std::vector<TEntry> Entries;
  } cases[] = {
      {"renamed", {TUpdateItem::Kept(0), TUpdateItem::Kept(1), renamed, TUpdateItem::Kept(3)},
       {a, {"renamed/", "", 0x1FF, 6}, other}},
      {"renamed into a folder", {TUpdateItem::Kept(0), TUpdateItem::Kept(1), moved, TUpdateItem::Kept(3)},
       {a, {"x/y/", "", 0x1FF, 6}, other}},
      {"deleted", {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(3)}, {a, other}},
      {"a file added into a kept folder",
       {TUpdateItem::Kept(0), TUpdateItem::Kept(2), Plain(L"empty/new", "n")},
       {empty, {"empty/new", "n", 0x1B6, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteUpdate(old.Build(), c.Items, {TOption::Num(L"h", 0)});
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected;
    expected.Signed = true;
    for (const TEntry &e : c.Entries) expected.Add(e.Name, e.Data, e.Flags, e.Time);
    EXPECT_EQ(w.Bytes, expected.Build());
  }
}

// Only new data under a stub name replaces the stub: ".phar/stub.php" before "_STUB_", which
// is then an entry. However the host leaves the old stub out (deleted, not on disk in a
// synchronizing update, an anti-item), it stays.
TEST_F(WriterUpdate, StubSupplier) {
  const std::string hostStub = "<?php echo 'new'; __HALT_COMPILER(); ?>";
  const std::string hostWritten = "<?php echo 'new'; __HALT_COMPILER(); ?>\r\n";
  struct TCase {
    const char *What;
    std::vector<TUpdateItem> Items;
    std::string Stub;
    bool HostStubIsEntry;
  } cases[] = {
      {"a host _STUB_ beside the kept stub replaces it",
       {TUpdateItem::Kept(0), TUpdateItem::Kept(1), Plain(L"_STUB_", hostStub)}, hostWritten, false},
      {"a deleted stub stays", {TUpdateItem::Kept(1)}, OldArchive().Stub, false},
      {"an anti-item of the stub leaves it", {TUpdateItem::Anti(L"_STUB_"), TUpdateItem::Kept(1)},
       OldArchive().Stub, false},
      {"new data of the stub replaces it",
       {TUpdateItem::Changed(0, L"_STUB_", Bytes(hostStub)), TUpdateItem::Kept(1)}, hostWritten,
       false},
      {"a host _STUB_ replaces a deleted one", {TUpdateItem::Kept(1), Plain(L"_STUB_", hostStub)},
       hostWritten, false},
      {"PHP's name of the stub before _STUB_",
       {TUpdateItem::Kept(1), Plain(L"_STUB_", hostStub), Plain(L".phar/stub.php", "<?php __HALT_COMPILER();")},
       "<?php __HALT_COMPILER(); ?>\r\n", true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteUpdate(OldArchive().Build(), c.Items);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = OldArchive();
    expected.Stub = c.Stub;
    expected.Entries.resize(1);
    if (c.HostStubIsEntry) expected.Add("_STUB_", hostStub, 0x1B6);
    EXPECT_EQ(w.Bytes, expected.Build());
  }
}

// Anti-items, a differential update's marks of deleted files, are skipped as the host's zip
// handler skips them: the entry goes, nothing is asked of the host for it.
TEST_F(WriterUpdate, AntiItemsAreSkipped) {
  TPharBuilder old = OldArchive();
  old.Add("b.txt", "b", 0x1A4);
  TWritten w = WriteUpdate(old.Build(), {TUpdateItem::Kept(0), TUpdateItem::Anti(L"b.txt"),
                                         TUpdateItem::Anti(L"gone.txt"), TUpdateItem::Kept(1)});
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_TRUE(w.Callback->StreamRequests.empty());
  TPharBuilder expected = OldArchive();
  expected.Entries.resize(1);
  EXPECT_EQ(w.Bytes, expected.Build());
}

// An update keeps the digest its author chose unless "h" names another; 0 keeps it too.
TEST_F(WriterUpdate, SignatureTypeOfTheUpdatedArchive) {
  struct TCase {
    const wchar_t *OldType;
    std::vector<TOption> Options;
    UInt32 Type;
  } cases[] = {
      {L"sha1", {}, 2},
      {L"sha512", {}, 4},
      {L"md5", {}, 1},
      {L"sha256", {}, 3},
      {L"sha512", {TOption::Num(L"h", 0)}, 4},
      {L"sha512", {TOption::Str(L"h", L"sha256")}, 3},
      {L"sha1", {TOption::Str(L"h", L"md5")}, 1},
      {L"sha1", {TOption::Str(L"h", L"sha512")}, 4},
      // Options that say nothing of the digest keep it as well.
      {L"md5", {TOption::Str(L"p", L"600")}, 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.OldType, c.OldType + wcslen(c.OldType)));
    TWritten old = WriteNew({Plain(L"a", "a")}, {TOption::Str(L"h", c.OldType)});
    ASSERT_EQ(old.Result, kS_OK);
    TWritten w = WriteUpdate(old.Bytes, KeepAll(2), c.Options);
    ASSERT_EQ(w.Result, kS_OK);
    EXPECT_EQ(U32At(w.Bytes, w.Bytes.size() - 8), c.Type);
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    EXPECT_EQ(r.Signature.size(), 2 * TPharBuilder::DigestSizeOf(c.Type));
  }
}

TEST_F(WriterUpdate, UnsignedArchiveGainsTheSignatureFlagAndKeepsItsOtherFlags) {
  TPharBuilder old = OldArchive();
  old.Signed = false;
  old.GlobalFlags = 0x00002000;
  TWritten w = WriteUpdate(old.Build(), KeepAll(5), {TOption::Num(L"h", 0)});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = old;
  expected.Signed = true;
  EXPECT_EQ(w.Bytes, expected.Build());
}

TEST_F(WriterUpdate, ArchivesThatMustNotBeUpdatedAreRefusedBeforeAnythingIsWritten) {
  TPharBuilder badDigest = OldArchive();
  badDigest.Digest = std::vector<Byte>(32, 0);
  TPharBuilder openssl = OldArchive();
  openssl.SignatureType = 0x10;
  openssl.Digest = std::vector<Byte>(128, 0x5A);
  TPharBuilder badMagic = OldArchive();
  badMagic.Magic = "GBMC";
  for (const TPharBuilder &old : {badDigest, openssl, badMagic}) {
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.Open(old.Build()), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(KeepAll(5));
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), kReadOnlyArchiveRefusal);
    EXPECT_TRUE(out->Data.empty());
    EXPECT_TRUE(callback->InfoRequests.empty());
  }
}

TEST_F(WriterUpdate, OldIndexOutsideTheArchiveIsRefused) {
  TWritten w = WriteUpdate(OldArchive().Build(), {TUpdateItem::Kept(0), TUpdateItem::Kept(5)});
  EXPECT_EQ(w.Result, kE_INVALIDARG);
  EXPECT_TRUE(w.Bytes.empty());
  TWritten renamed = WriteUpdate(OldArchive().Build(), {TUpdateItem::Renamed(kNotInArchive, L"x")});
  EXPECT_EQ(renamed.Result, kE_INVALIDARG);
}

// Names PHP cannot read, a name another entry has (or a file where a folder is, or the other
// way round), and renames that would lose the stub or put an entry in its place, are refused
// before a byte is written; an update that would leave no entry likewise. What PHP stores
// otherwise (a leading "/" or "./") is stored as PHP stores it.
TEST_F(WriterUpdate, RenamesAndDeletionsPhpCouldNotReadAreRefused) {
  TPharBuilder old;
  old.Add("a.txt", "a");
  old.Add("b.txt", "b");
  old.Add("d1/same.txt", "1");
  old.Add("d2/same.txt", "2");
  auto renamed = [](UInt32 index, const wchar_t *name) {
    std::vector<TUpdateItem> items;
    for (UInt32 i = 0; i < 5; ++i)
      items.push_back(i == index ? TUpdateItem::Renamed(i, name) : TUpdateItem::Kept(i));
    return items;
  };
  struct TCase {
    const char *What;
    std::vector<TUpdateItem> Items;
    HRESULT Result;
    const wchar_t *Stored = nullptr;  // the renamed entry's name in the new archive
  } cases[] = {
      {"stub renamed", renamed(0, L"stub.php"), kInvalidNameRefusal},
      {"entry renamed to the stub's name", renamed(1, L"_STUB_"), kInvalidNameRefusal},
      {"entry renamed to PHP's name of the stub", renamed(1, L".phar/stub.php"), kInvalidNameRefusal},
      {"every entry deleted", {TUpdateItem::Kept(0)}, kNoEntriesRefusal},
      {"entry renamed", renamed(1, L"c.txt"), kS_OK, L"c.txt"},
      {"one entry left", {TUpdateItem::Kept(0), TUpdateItem::Kept(2)}, kS_OK},
      {"onto another entry", renamed(1, L"b.txt"), kNameExistsRefusal},
      {"onto an entry in a folder", renamed(3, L"d2/same.txt"), kNameExistsRefusal},
      {"a file onto a folder", renamed(1, L"d1"), kNameExistsRefusal},
      {"into a file as a folder", renamed(2, L"a.txt/b.txt"), kNameExistsRefusal},
      {"onto another entry once normalised", renamed(2, L"./a.txt"), kNameExistsRefusal},
      {"a folder renamed onto one", {TUpdateItem::Kept(0), TUpdateItem::Renamed(3, L"d2/same.txt"), TUpdateItem::Kept(4)},
       kNameExistsRefusal},
      {"onto the name it leaves", {TUpdateItem::Kept(0), TUpdateItem::Renamed(1, L"b.txt"), TUpdateItem::Renamed(2, L"a.txt")},
       kS_OK, L"b.txt"},
      {"leading slash", renamed(1, L"/abs.txt"), kS_OK, L"abs.txt"},
      {"leading dot slash", renamed(1, L"./y.txt"), kS_OK, L"y.txt"},
      {"double slash", renamed(1, L"x//y.txt"), kInvalidNameRefusal},
      {"dot segment", renamed(1, L"a/./b.txt"), kInvalidNameRefusal},
      {"dot-dot segment", renamed(1, L"x/../y.txt"), kInvalidNameRefusal},
      {"trailing slash on a file", renamed(1, L"y.txt/"), kInvalidNameRefusal},
      {"star", renamed(1, L"st*r.txt"), kInvalidNameRefusal},
      {"line end", renamed(1, L"new\nline.txt"), kInvalidNameRefusal},
      {"PHP's magic folder", renamed(1, L".phar/x.txt"), kInvalidNameRefusal},
      {"a name PHP hides", renamed(1, L".pharignore"), kInvalidNameRefusal},
#ifndef _WIN32
      {"entry renamed with a backslash", renamed(1, L"x\\a.txt"), kInvalidNameRefusal},
      {"new name with a backslash", {TUpdateItem::Kept(0), TUpdateItem::Kept(1), Plain(L"x\\n.txt", "n")},
       kInvalidNameRefusal},
#endif
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteUpdate(old.Build(), c.Items);
    EXPECT_EQ(w.Result, c.Result);
    if (c.Result != kS_OK) {
      EXPECT_TRUE(w.Bytes.empty());
      EXPECT_TRUE(w.Callback->StreamRequests.empty());
      continue;
    }
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.Paths[0], L"_STUB_");
    if (c.Stored != nullptr) EXPECT_EQ(r.Paths[1], c.Stored);
  }
}

// An old archive's names that PHP would refuse now stay as they are, twins included: kept,
// and replaced under the same name; only a new name goes through PHP's rules.
TEST_F(WriterUpdate, OldNamesPhpWouldRefuseAreKept) {
  TPharBuilder old;
  old.Signed = true;
  old.Add("x//odd.txt", "odd");
  old.Add("twin", "1");
  old.Add("twin", "2");
  old.Add("caf\xE9.txt", "latin");
  TWritten kept = WriteUpdate(old.Build(), {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2),
                                            TUpdateItem::Kept(3), TUpdateItem::Kept(4)});
  ASSERT_EQ(kept.Result, kS_OK);
  EXPECT_EQ(kept.Bytes, old.Build());
  TWritten replaced = WriteUpdate(old.Build(), {TUpdateItem::Kept(0), TUpdateItem::Kept(2), TUpdateItem::Kept(3),
                                                TUpdateItem::Changed(1, L"x//odd.txt", Bytes("new")),
                                                TUpdateItem::Kept(4)});
  ASSERT_EQ(replaced.Result, kS_OK) << std::hex << replaced.Result;
  TReopened r = Reopen(replaced.Bytes);
  ASSERT_EQ(r.OpenResult, kS_OK);
  EXPECT_EQ(r.Paths.size(), 5u);
}

// The old archive shrank after it was opened: a kept entry that no longer reads whole fails
// the update rather than being written short.
TEST_F(WriterUpdate, KeptEntryCutShortByTheFileEndFails) {
  TPharBuilder old;
  old.Add("a", "aa");
  old.Add("b", "bbbbb");
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Open(old.Build()), kS_OK);
  h.OldArchive->Data.resize(h.OldArchive->Data.size() - 3);
  auto callback = MakeHost<TUpdateCallback>(KeepAll(3));
  auto out = MakeHost<TMemoryOutStream>();
  EXPECT_EQ(h.Update(callback.Get(), out.Get()), kE_FAIL);
}

// PHP's default stub ends in " ?>" with no line end; after it a manifest length whose low
// byte is CR or LF would be read as the stub's line end.
TEST_F(WriterUpdate, ManifestLengthBehindAStubWithoutLineEnd) {
  struct TCase {
    const char *Stub;
    Byte AvoidedLowByte;
  } cases[] = {
      {"<?php __HALT_COMPILER(); ?>", 0x0A},
      {"<?php __HALT_COMPILER(); ?>", 0x0D},
      // Our reader also takes a following " ?>" for part of a bare terminator's stub.
      {"<?php __HALT_COMPILER();", 0x20},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Stub);
    TPharBuilder old = OldArchive();
    old.Stub = c.Stub;
    const size_t oldBody = old.ManifestBody().size();
    ASSERT_NE(oldBody & 0xFF, 0x0Au);
    ASSERT_NE(oldBody & 0xFF, 0x0Du);
    ASSERT_NE(oldBody & 0xFF, 0x20u);
    size_t nameLength = 1;
    while (((oldBody + 28 + nameLength) & 0xFF) != c.AvoidedLowByte) ++nameLength;
    std::vector<TUpdateItem> items = KeepAll(5);
    items.push_back(Plain(std::wstring(nameLength, L'n'), "new"));
    TWritten w = WriteUpdate(old.Build(), items);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = old;
    expected.Add(std::string(nameLength, 'n'), "new", 0x1B6);
    expected.SpareManifestBytes = std::string(1, '\0');
    EXPECT_EQ(w.Bytes, expected.Build());
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    ASSERT_EQ(r.Contents.size(), 6u);
    EXPECT_EQ(Text(r.Contents[1]), "hello");
    EXPECT_EQ(Text(r.Contents[5]), "new");
  }
}

TEST_F(WriterUpdate, TheHandlerStillDescribesTheOldArchiveAfterwards) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Open(OldArchive().Build()), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{TUpdateItem::Kept(1)});
  auto out = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  UInt32 count = 0;
  ASSERT_EQ(h.In->GetNumberOfItems(&count), kS_OK);
  EXPECT_EQ(count, 5u);
  // A second update from the same opened archive gives the same bytes.
  auto again = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{TUpdateItem::Kept(1)});
  auto out2 = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(again.Get(), out2.Get()), kS_OK);
  EXPECT_EQ(out2->Data, out->Data);
}

}  // namespace
}  // namespace testhost
