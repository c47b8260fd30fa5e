// The times a written archive stores for reproducible builds: "ts" for new and replaced
// entries, "tsa" for every entry, and SOURCE_DATE_EPOCH as a ceiling under both; and the
// permissions option, which gives a folder the same bits on every system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/WriterHost.h"

namespace testhost {
namespace {

class WriterTimes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
  void TearDown() override { SetSourceDateEpoch(nullptr); }

  static void SetSourceDateEpoch(const char *value) {
#ifdef _WIN32
    _putenv_s("SOURCE_DATE_EPOCH", value != nullptr ? value : "");
#else
    if (value != nullptr)
      setenv("SOURCE_DATE_EPOCH", value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
#endif
  }
};

struct TRecord {
  std::string Name;
  UInt32 Time;
  UInt32 Flags;
};

// The manifest's records of an archive with the default stub.
std::vector<TRecord> Records(const std::vector<Byte> &archive) {
  const std::string bytes(archive.begin(), archive.end());
  const std::string end = "__HALT_COMPILER(); ?>\r\n";
  size_t at = bytes.find(end);
  if (at == std::string::npos) return {};
  at += end.size();
  const UInt32 count = U32At(archive, at + 4);
  at += 4 + 10;
  at += 4 + U32At(archive, at);  // alias
  at += 4 + U32At(archive, at);  // metadata
  std::vector<TRecord> records;
  for (UInt32 i = 0; i < count; ++i) {
    const UInt32 nameLength = U32At(archive, at);
    TRecord r{bytes.substr(at + 4, nameLength), 0, 0};
    at += 4 + nameLength;
    r.Time = U32At(archive, at + 4);
    r.Flags = U32At(archive, at + 16);
    at += 24 + U32At(archive, at + 20);
    records.push_back(r);
  }
  return records;
}

constexpr UInt64 kUnixEpochFileTime = 116444736000000000ull;
UInt64 FileTimeOf(UInt32 unixTime) { return kUnixEpochFileTime + UInt64{unixTime} * 10000000u; }

TPharBuilder OldArchive() {
  TPharBuilder b;
  b.Signed = true;
  b.Add("kept.txt", "kept", 0x1A4, 1600000000);
  b.Add("renamed.txt", "renamed", 0x1A4, 1600000001);
  b.Add("replaced.txt", "old data", 0x1A4, 1600000002);
  b.Add("later.txt", "later", 0x1A4, 1700000009);
  return b;
}

// Kept, renamed (the host gives back no time), replaced and new entries, the last two with a
// file time of 1700000000 from the host; the written order is the kept ones, then the new.
std::vector<TUpdateItem> MixedUpdate() {
  TUpdateItem replaced = TUpdateItem::Changed(3, L"replaced.txt", Bytes("new data"));
  replaced.MTime = FileTimeOf(1700000000);
  TUpdateItem added = Plain(L"added.txt", "added");
  added.MTime = FileTimeOf(1700000000);
  return {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Renamed(2, L"moved.txt"),
          replaced, TUpdateItem::Kept(4), added};
}

TEST_F(WriterTimes, OptionsAndSourceDateEpoch) {
  const char *const names[] = {"kept.txt", "moved.txt", "later.txt", "replaced.txt", "added.txt"};
  struct TCase {
    const char *What;
    std::vector<TOption> Options;
    const char *SourceDateEpoch;  // nullptr: unset
    std::vector<UInt32> Times;  // in the order of `names`; empty: refused
  } cases[] = {
      {"the host's times", {}, nullptr, {1600000000, 1600000001, 1700000009, 1700000000, 1700000000}},
      {"ts: new and replaced entries", {TOption::Num(L"ts", 1500000000)}, nullptr,
       {1600000000, 1600000001, 1700000009, 1500000000, 1500000000}},
      {"ts=0: no time, as PHP writes", {TOption::Num(L"ts", 0)}, nullptr,
       {1600000000, 1600000001, 1700000009, 0, 0}},
      {"ts as text", {TOption::Str(L"TS", L" 4294967295 ")}, nullptr,
       {1600000000, 1600000001, 1700000009, 4294967295u, 4294967295u}},
      {"tsa: every entry", {TOption::Num(L"tsa", 1500000000)}, nullptr,
       {1500000000, 1500000000, 1500000000, 1500000000, 1500000000}},
      {"a later ts for the new entries", {TOption::Num(L"tsa", 1), TOption::Num(L"ts", 2)}, nullptr,
       {1, 1, 1, 2, 2}},
      {"SOURCE_DATE_EPOCH: a ceiling for all", {}, "1600000001",
       {1600000000, 1600000001, 1600000001, 1600000001, 1600000001}},
      {"the option wins over SOURCE_DATE_EPOCH", {TOption::Num(L"ts", 1700000005)}, "1600000001",
       {1600000000, 1600000001, 1600000001, 1700000005, 1700000005}},
      {"tsa wins over SOURCE_DATE_EPOCH", {TOption::Num(L"tsa", 1700000005)}, "1600000001",
       {1700000005, 1700000005, 1700000005, 1700000005, 1700000005}},
      {"SOURCE_DATE_EPOCH=0", {}, "0", {0, 0, 0, 0, 0}},
      {"SOURCE_DATE_EPOCH past the field", {}, "99999999999999999999999",
       {1600000000, 1600000001, 1700000009, 1700000000, 1700000000}},
      {"SOURCE_DATE_EPOCH empty", {}, "", {1600000000, 1600000001, 1700000009, 1700000000, 1700000000}},
      {"SOURCE_DATE_EPOCH not a number", {}, "yesterday", {}},
      {"SOURCE_DATE_EPOCH with a sign", {}, "-1", {}},
      {"SOURCE_DATE_EPOCH with a blank", {}, "1600000000 ", {}},
      {"ts past the field", {TOption::Str(L"ts", L"4294967296")}, nullptr, {}},
      {"ts negative", {TOption::Str(L"ts", L"-1")}, nullptr, {}},
      {"ts not a number", {TOption::Str(L"ts", L"now")}, nullptr, {}},
      {"ts empty", {TOption::Str(L"ts", L"")}, nullptr, {}},
      {"ts without a value", {TOption::None(L"ts")}, nullptr, {}},
      {"tsa not a number", {TOption::Str(L"tsa", L"1e9")}, nullptr, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    SetSourceDateEpoch(c.SourceDateEpoch);
    TWritten w = WriteUpdate(OldArchive().Build(), MixedUpdate(), c.Options);
    if (c.Times.empty()) {
      EXPECT_EQ(w.Result, kE_INVALIDARG);
      EXPECT_TRUE(w.Bytes.empty());
      continue;
    }
    ASSERT_EQ(w.Result, kS_OK);
    const std::vector<TRecord> records = Records(w.Bytes);
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].Name, names[i]);
      EXPECT_EQ(records[i].Time, c.Times[i]) << names[i];
    }
    TReopened r = Reopen(w.Bytes);
    EXPECT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
  }
}

// Re-timing an archive in which everything is kept changes the manifest's times and nothing
// else: the data is copied as it was, and no stream is asked for.
TEST_F(WriterTimes, EverythingKeptIsRetimedAndCopied) {
  const std::vector<Byte> old = OldArchive().Build();
  std::vector<TUpdateItem> keepAll;
  for (UInt32 i = 0; i < 5; ++i) keepAll.push_back(TUpdateItem::Kept(i));
  TWritten w = WriteUpdate(old, keepAll, {TOption::Num(L"tsa", 1234567890)});
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_TRUE(w.Callback->StreamRequests.empty());
  TPharBuilder expected = OldArchive();
  for (TPharEntry &e : expected.Entries) e.Time = 1234567890;
  EXPECT_EQ(w.Bytes, expected.Build());
  // "ts" alone leaves kept entries as they were.
  TWritten same = WriteUpdate(old, keepAll, {TOption::Num(L"ts", 1234567890)});
  ASSERT_EQ(same.Result, kS_OK);
  EXPECT_EQ(same.Bytes, old);
}

// A folder under "p" can be entered wherever it can be read, whatever its own bits were.
TEST_F(WriterTimes, PermissionsOptionGivesFoldersTheirSearchBits) {
  struct TCase {
    std::optional<UInt32> Option;
    UInt32 OwnMode;
    UInt32 Flags;
  } cases[] = {
      {0644, 040700, 0755}, {0600, 040777, 0700}, {0640, 040755, 0750},
      {0755, 040700, 0755}, {0222, 040755, 0222}, {std::nullopt, 040700, 0700},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.OwnMode);
    TUpdateItem dir = TUpdateItem::Dir(L"empty");
    dir.PosixAttrib = c.OwnMode;
    std::vector<TOption> options;
    if (c.Option) options.push_back(TOption::Num(L"p", *c.Option));
    TWritten w = WriteNew({Plain(L"a.txt", "a", 0100600), dir}, options);
    ASSERT_EQ(w.Result, kS_OK);
    const std::vector<TRecord> records = Records(w.Bytes);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Name, "empty/");
    EXPECT_EQ(records[1].Flags, c.Flags);
    EXPECT_EQ(records[0].Flags, c.Option.value_or(0600));
  }
}

}  // namespace
}  // namespace testhost
