// An old entry named "_STUB_" is an entry, never the stub: deleted, kept, renamed and extracted
// as the entry it is. Beside it, or beside entries in a folder "_STUB_", the stub is listed as
// ".phar/stub.php" (PHP's own name for it in its tar- and zip-based archives), so that both
// extract and the host tells them apart; the stub stays whatever the host does to the entry.
#include <gtest/gtest.h>

#include "support/WriterHost.h"

namespace testhost {
namespace {

TPharBuilder WithStubEntry(const std::string &name, const std::string &entry) {
  TPharBuilder b;
  b.Signed = true;
  b.Stub = "<?php echo 'tool'; __HALT_COMPILER(); ?>\r\n";
  b.Add(name, entry);
  b.Add("a.txt", "kept");
  return b;
}

TEST(OldStubEntry, IsListedApartFromTheStub) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  struct TCase {
    const char *Name;
    const wchar_t *Listed, *StubListed;
  } cases[] = {
      {"_STUB_", L"_STUB_", L".phar/stub.php"},
      {"_STUB_/x.php", L"_STUB_/x.php", L".phar/stub.php"},
      {"d/_STUB_", L"d/_STUB_", L"_STUB_"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TReopened r = Reopen(WithStubEntry(c.Name, "no terminator").Build());
    ASSERT_EQ(r.OpenResult, kS_OK);
#ifdef _WIN32
    auto host = [](std::wstring path) {
      for (wchar_t &ch : path)
        if (ch == L'/') ch = L'\\';
      return path;
    };
#else
    auto host = [](std::wstring path) { return path; };
#endif
    ASSERT_EQ(r.Paths, (std::vector<std::wstring>{host(c.StubListed), host(c.Listed), L"a.txt"}));
    EXPECT_EQ(Text(r.Contents[0]), "<?php echo 'tool'; __HALT_COMPILER(); ?>\r\n");
    EXPECT_EQ(Text(r.Contents[1]), "no terminator");
  }
}

// Whatever the host leaves out, the stub stays; the entry stays an entry with its own bytes,
// none of which need a terminator.
TEST(OldStubEntry, StaysAnEntryAndTheStubStays) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  const std::vector<Byte> old = WithStubEntry("_STUB_", "no terminator").Build();
  struct TCase {
    const char *What;
    std::vector<TUpdateItem> Items;
    std::vector<std::string> Entries;
  } cases[] = {
      {"the stub deleted", {TUpdateItem::Kept(1), TUpdateItem::Kept(2)}, {"_STUB_", "a.txt"}},
      {"the entry deleted", {TUpdateItem::Kept(0), TUpdateItem::Kept(2)}, {"a.txt"}},
      {"both deleted, as 7z d _STUB_ of a folder", {TUpdateItem::Kept(2)}, {"a.txt"}},
      {"the entry renamed", {TUpdateItem::Kept(0), TUpdateItem::Renamed(1, L"stub.txt"), TUpdateItem::Kept(2)},
       {"stub.txt", "a.txt"}},
      {"the entry replaced", {TUpdateItem::Kept(0), TUpdateItem::Changed(1, L"_STUB_", Bytes("new")), TUpdateItem::Kept(2)},
       {"a.txt", "_STUB_"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteUpdate(old, c.Items);
    ASSERT_EQ(w.Result, kS_OK);
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    ASSERT_EQ(r.Paths.size(), c.Entries.size() + 1);
    EXPECT_EQ(Text(r.Contents[0]), "<?php echo 'tool'; __HALT_COMPILER(); ?>\r\n");
    for (size_t i = 0; i < c.Entries.size(); ++i)
      EXPECT_EQ(r.Paths[i + 1], std::wstring(c.Entries[i].begin(), c.Entries[i].end()));
  }
}

}  // namespace
}  // namespace testhost
