// The handler's options as the host sets them before an update, seen through what the
// written archive carries: "h" the signature type, "p" the permissions, "a" the alias.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/WriterHost.h"

namespace testhost {
namespace {

// Sets options on a handler, writes a small archive into memory and judges it by its result code
// and its bytes. Most tests go through WriteNew, which makes a new handler for each call; the
// tests that depend on the order of Open, SetOptions and Update hold a THandler and drive it
// themselves. Expected archives come from TPharBuilder, so a changed option must show up at its
// own place in the bytes and nowhere else. The table-driven tests pair refused values with
// accepted ones, and after a refusal they skip the checks of the archive.
class WriterOptions : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so a plug-in that did not
  // load is reported with the loader's own error and not as a row of handlers that are not ready.
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

// A signed phar ends with the digest, four bytes of type and four bytes of magic, so the type
// starts 8 bytes before the end. The archive must hold at least 8 bytes, or the unsigned
// subtraction wraps; callers check the update's result first.
UInt32 TrailerType(const std::vector<Byte> &archive) { return U32At(archive, archive.size() - 8); }

// The mode of the files the Linux host passes.
constexpr UInt32 kFileMode = 0100644;

// An option as the host's command line would give it, for the trace of a table row.
std::string Label(const TOption &o) {
  std::string s(o.Name.begin(), o.Name.end());
  if (o.Kind == TOption::kText) s += "=\"" + std::string(o.Text.begin(), o.Text.end()) + "\"";
  if (o.Kind == TOption::kNumber) s += "=" + std::to_string(o.Number);
  return s;
}

// The options seen through what the written archive carries: "h" the signature type, "p"
// the permissions of every new entry, "a" the alias; what each value writes, or its refusal.
TEST_F(WriterOptions, SignatureTypePermissionsAndAlias) {
  struct TCase {
    TOption Option;
    bool Accepted;
    UInt32 Type = 3;       // the signature's
    UInt32 Flags = 0x1A4;  // the new entry's
    std::string Alias;
  } cases[] = {
      {TOption::Str(L"h", L"md5"), true, 1},
      {TOption::Str(L"h", L" SHA256 "), true, 3},
      {TOption::Str(L"h", L"Sha1"), true, 2},
      {TOption::Str(L"H", L"sha512"), true, 4},
      {TOption::Str(L"h", L"\tsha512\n"), true, 4},
      {TOption::Num(L"h", 1), true, 1},
      {TOption::Num(L"h", 4), true, 4},
      // 0 keeps the old archive's type; a new archive has none and gets SHA-256.
      {TOption::Num(L"h", 0), true, 3},
      {TOption::None(L"h"), true, 3},
      {TOption::Num(L"h", 5), false},
      {TOption::Str(L"h", L"sha384"), false},
      {TOption::Str(L"h", L"md 5"), false},
      {TOption::Str(L"h", L""), false},
      {TOption::Str(L"h", L"3"), false},
      {TOption::Str(L"p", L"755"), true, 3, 0755},
      {TOption::Str(L"P", L"\"640\""), true, 3, 0640},
      {TOption::Num(L"p", 511), true, 3, 0777},
      {TOption::Num(L"p", 420), true, 3, 0644},
      // 0 names the bits as any other value; a "p" without a value names none.
      {TOption::Num(L"p", 0), true, 3, 0},
      {TOption::Str(L"p", L"000"), true, 3, 0},
      {TOption::Str(L"p", L"\"000\""), true, 3, 0},
      {TOption::Num(L"p", 1), true, 3, 01},
      {TOption::None(L"p"), false},
      {TOption::Num(L"p", 512), false},
      {TOption::Num(L"p", 644), false},
      {TOption::Str(L"p", L"\"640"), false},
      {TOption::Str(L"p", L"0644"), false},
      {TOption::Str(L"p", L" 644"), false},
      {TOption::Str(L"p", L"64"), false},
      {TOption::Str(L"p", L"778"), false},
      {TOption::Str(L"p", L"'640'"), false},
      {TOption::Str(L"a", L"app.phar"), true, 3, 0x1A4, "app.phar"},
      {TOption::Str(L"a", L""), true, 3, 0x1A4, ""},
      {TOption::Str(L"a", L"my alias"), true, 3, 0x1A4, "my alias"},
      {TOption::Num(L"a", 42), true, 3, 0x1A4, "42"},
      // PHP refuses to open an archive whose alias holds any of these.
      {TOption::Str(L"a", L"a/b"), false},
      {TOption::Str(L"a", L"a\\b"), false},
      {TOption::Str(L"a", L"c:x"), false},
      {TOption::Str(L"a", L"a;b"), false},
      {TOption::Str(L"a", L"a\rb"), false},
      {TOption::Str(L"a", L"a\nb"), false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(Label(c.Option));
    TWritten w = WriteNew({Plain(L"a", "x", kFileMode)}, {c.Option});
    if (!c.Accepted) {
      EXPECT_EQ(w.Result, kE_INVALIDARG);
      continue;
    }
    ASSERT_EQ(w.Result, kS_OK);
    EXPECT_EQ(TrailerType(w.Bytes), c.Type);
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    const size_t digestSize = TPharBuilder::DigestSizeOf(c.Type);
    EXPECT_EQ(r.Signature.size(), 2 * digestSize) << "the reader verified the digest";
    TPharBuilder expected = NewArchiveBuilder();
    expected.Alias = c.Alias;
    expected.Add("a", "x", c.Flags);
    const std::vector<Byte> sha256 = expected.Build();
    if (c.Type == 3) EXPECT_EQ(w.Bytes, sha256);
    // Everything in front of the digest is the same whatever the type.
    EXPECT_EQ(std::vector<Byte>(w.Bytes.begin(), w.Bytes.end() - 8 - digestSize),
              std::vector<Byte>(sha256.begin(), sha256.end() - 40));
  }
}

TEST_F(WriterOptions, AliasIsRefusedOnceAnArchiveIsOpen) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Open(NewArchiveBuilder().Build()), kS_OK);
  EXPECT_EQ(h.SetOptions({TOption::Str(L"a", L"x")}), kE_INVALIDARG);
  // The same handler still takes another option, so the refusal concerns the alias alone and not
  // options on an opened archive in general.
  EXPECT_EQ(h.SetOptions({TOption::Str(L"h", L"md5")}), kS_OK);
}

TEST_F(WriterOptions, AliasUsesTheCodePageInEffectWhenItIsSet) {
  // Options take effect in list order, so "cp" has to stand before "a" for the alias to be
  // converted with it.
  TWritten before = WriteNew({Plain(L"a", "a")}, {TOption::Num(L"cp", 1252), TOption::Str(L"a", L"\u00E9")});
  ASSERT_EQ(before.Result, kS_OK);
  // The alias length starts at 44: 30 bytes of stub, then manifest length (4), entry count (4),
  // API version (2) and flags (4). One byte of alias follows the length, E9 in code page 1252. The
  // explicit size 5 keeps the string from ending at its first zero byte.
  EXPECT_EQ(Text(before.Bytes).substr(44, 5), std::string("\x01\0\0\0\xE9", 5));
#ifndef _WIN32
  // The system's code page here is UTF-8; a "cp" that comes later does not change the alias.
  TWritten after = WriteNew({Plain(L"a", "a")}, {TOption::Str(L"a", L"\u00E9"), TOption::Num(L"cp", 1252)});
  ASSERT_EQ(after.Result, kS_OK);
  EXPECT_EQ(Text(after.Bytes).substr(44, 6), std::string("\x02\0\0\0\xC3\xA9", 6));
#endif
}

TEST_F(WriterOptions, OpenRestoresTheDefaultsButKeepsTheCodePage) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.SetOptions({TOption::Num(L"cp", 1252), TOption::Str(L"h", L"md5")}), kS_OK);
  TPharBuilder old;
  old.Signed = true;
  ASSERT_EQ(h.Open(old.Build()), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(
      std::vector<TUpdateItem>{TUpdateItem::Kept(0), Plain(L"\u00C3\u00A9", "x", kFileMode)});
  auto out = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  // In Windows-1252 the two characters are the UTF-8 bytes of one, a name PHP reads.
  TPharBuilder expected = old;
  expected.Add("\xC3\xA9", "x", 0x1A4);
  EXPECT_EQ(out->Data, expected.Build());
}

// Options that store, whatever the host's catalogue holds, give the stored archive; other
// values are refused, and a method the host has no encoder for fails the update. So are
// names the handler does not know, and a code page given as text.
TEST_F(WriterOptions, OptionsThatStoreOrAreRefused) {
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("a", "x", 0x1A4);
  struct TCase {
    std::vector<TOption> Options;
    HRESULT SetResult;
    HRESULT UpdateResult;
  } cases[] = {
      {{TOption::Num(L"x", 0)}, kS_OK, kS_OK},
      {{TOption::Str(L"m", L"Deflate"), TOption::Num(L"x", 0)}, kS_OK, kS_OK},
      {{TOption::Str(L"M", L"copy"), TOption::Num(L"x", 9)}, kS_OK, kS_OK},
      {{TOption::Str(L"0", L"COPY")}, kS_OK, kS_OK},
      {{TOption::None(L"x0")}, kS_OK, kS_OK},
      {{TOption::Num(L"mt", 3)}, kS_OK, kS_OK},
      {{TOption::Str(L"mt", L"off")}, kS_OK, kS_OK},
      {{TOption::None(L"mt")}, kS_OK, kS_OK},
      {{TOption::None(L"mt8")}, kS_OK, kS_OK},
      {{TOption::Str(L"X", L"ultra")}, kE_INVALIDARG, kS_OK},
      {{TOption::Num(L"x", 10)}, kE_INVALIDARG, kS_OK},
      {{TOption::Str(L"m", L"LZMA")}, kE_INVALIDARG, kS_OK},
      {{TOption::Num(L"m", 1)}, kE_INVALIDARG, kS_OK},
      // 0 is one thread, as for the host's own formats.
      {{TOption::Num(L"mt", 0)}, kS_OK, kS_OK},
      // The times a PHAR stores anyway: its modification time, and no other.
      {{TOption::Str(L"tm", L"on"), TOption::Str(L"tc", L"off"), TOption::Str(L"ta", L"OFF")}, kS_OK,
       kS_OK},
      {{TOption::None(L"tm")}, kS_OK, kS_OK},
      {{TOption::Str(L"tm", L"off")}, kE_INVALIDARG, kS_OK},
      {{TOption::Str(L"tc", L"on")}, kE_INVALIDARG, kS_OK},
      {{TOption::None(L"ta")}, kE_INVALIDARG, kS_OK},
      {{TOption::Num(L"tc", 0)}, kE_INVALIDARG, kS_OK},
      {{TOption::Str(L"tp", L"1")}, kE_INVALIDARG, kS_OK},
      {{TOption::Str(L"mt", L"many")}, kE_INVALIDARG, kS_OK},
      {{TOption::Num(L"d", 2)}, kE_INVALIDARG, kS_OK},
      {{TOption::None(L"d24")}, kE_INVALIDARG, kS_OK},
      {{TOption::Str(L"cp", L"65001")}, kE_INVALIDARG, kS_OK},
      {{TOption::Num(L"CP", 65001)}, kS_OK, kS_OK},
      // The catalogue of this host has no coders.
      {{TOption::Str(L"m", L"Deflate")}, kS_OK, kE_NOTIMPL},
      {{TOption::Str(L"0", L"BZip2"), TOption::Num(L"x", 9)}, kS_OK, kE_NOTIMPL},
      {{TOption::Num(L"x", 5)}, kS_OK, kE_NOTIMPL},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    THandler h;
    ASSERT_TRUE(h.Ready());
    EXPECT_EQ(h.SetOptions(c.Options), c.SetResult);
    if (c.SetResult != kS_OK) continue;
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "x", kFileMode)});
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.UpdateResult);
    if (c.UpdateResult == kS_OK) EXPECT_EQ(out->Data, expected.Build());
  }
}

// A name that the code page in effect cannot hold as it is refuses the update before the
// first byte is written ("?" would store two CJK names as one), in a new archive and in an
// update; the host prints the system's words for a character without a mapping. So does a
// name whose bytes in the code page are not UTF-8, which PHP cannot read. A code page
// the system does not have is refused as an option, and so is an alias it cannot hold.
TEST_F(WriterOptions, NamesTheCodePageCannotHoldAreRefused) {
#ifdef _WIN32
  constexpr HRESULT kUnmappable = static_cast<HRESULT>(0x80070459u);
#else
  constexpr HRESULT kUnmappable = static_cast<HRESULT>(0x88000054u);
#endif
  TPharBuilder old = NewArchiveBuilder();
  old.Add("old.txt", "old", 0x1A4);
  const std::vector<Byte> oldBytes = old.Build();
  const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xDC00));
  struct TCase {
    const char *What;
    bool Update;
    std::vector<TOption> Options;
    std::vector<std::wstring> Names;
    HRESULT SetResult, UpdateResult;
  } cases[] = {
      {"CJK in 1252", false, {TOption::Num(L"cp", 1252)}, {L"\u4E2D.txt", L"\u65E5.txt"}, kS_OK,
       kUnmappable},
      {"the second name", false, {TOption::Num(L"cp", 1252)}, {L"a.txt", L"\u4E2D.txt"}, kS_OK,
       kUnmappable},
      {"CJK in 1252, update", true, {TOption::Num(L"cp", 1252)}, {L"\u4E2D.txt"}, kS_OK,
       kUnmappable},
      {"a lone surrogate in UTF-8", false, {}, {L"x" + loneSurrogate}, kS_OK, kUnmappable},
      // PHP reads no name that is not UTF-8: a Windows-1252 byte is refused, plain ASCII goes.
      {"Latin-1 in 1252", false, {TOption::Num(L"cp", 1252)}, {L"caf\u00E9.txt"}, kS_OK,
       kNotUtf8NameRefusal},
      {"ASCII in 1252", false, {TOption::Num(L"cp", 1252)}, {L"cafe.txt"}, kS_OK, kS_OK},
      {"no such code page", false, {TOption::Num(L"cp", 99999)}, {L"a.txt"}, kE_INVALIDARG, kS_OK},
      {"an alias 1252 cannot hold", false,
       {TOption::Num(L"cp", 1252), TOption::Str(L"a", L"\u4E2D.phar")}, {L"a.txt"}, kE_INVALIDARG,
       kS_OK},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    if (c.Update) ASSERT_EQ(h.Open(oldBytes), kS_OK);
    EXPECT_EQ(h.SetOptions(c.Options), c.SetResult);
    if (c.SetResult != kS_OK) continue;
    std::vector<TUpdateItem> items;
    if (c.Update) items.push_back(TUpdateItem::Kept(0));
    for (const std::wstring &name : c.Names) items.push_back(Plain(name, "x", kFileMode));
    auto callback = MakeHost<TUpdateCallback>(std::move(items));
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.UpdateResult);
    if (c.UpdateResult == kS_OK) continue;
    EXPECT_TRUE(out->Data.empty());
    EXPECT_TRUE(callback->StreamRequests.empty()) << "no file was read";
  }
}

TEST_F(WriterOptions, EverySetPropertiesCallStartsFromTheDefaults) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.SetOptions({TOption::Str(L"h", L"md5"), TOption::Str(L"p", L"700"),
                          TOption::Str(L"a", L"al")}),
            kS_OK);
  // Names none of the three options set before, so all of them must fall back: SHA-256 for the
  // type, the host's 0644 instead of 0700, and no alias.
  ASSERT_EQ(h.SetOptions({TOption::Num(L"x", 0)}), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "x", kFileMode)});
  auto out = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.Add("a", "x", 0x1A4);
  EXPECT_EQ(out->Data, expected.Build());
}

TEST_F(WriterOptions, RefusedNameEndsTheCallButKeepsWhatCameBefore) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  EXPECT_EQ(h.SetOptions({TOption::Str(L"h", L"md5"), TOption::Num(L"zz", 1),
                          TOption::Str(L"p", L"700")}),
            kE_INVALIDARG);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "x", kFileMode)});
  auto out = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  EXPECT_EQ(TrailerType(out->Data), 1u);
  // Offset of the first entry's flags: stub (30), manifest length (4), the rest of the manifest
  // header with an empty alias and no metadata (18), name length (4), the name "a" (1), then
  // sizes, time and CRC (16). That makes 73. Had "p" been applied, the value would be 0x1C0
  // (0700).
  EXPECT_EQ(U32At(out->Data, 30 + 4 + 18 + 4 + 1 + 16), 0x1A4u) << "p came after the refusal";

  // A call with no options still counts as a call: it drops the MD5 that the refused call left
  // behind, and the type goes from 1 back to 3.
  ASSERT_EQ(h.SetOptions({}), kS_OK);
  auto again = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a", "x", kFileMode)});
  auto out2 = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(again.Get(), out2.Get()), kS_OK);
  EXPECT_EQ(TrailerType(out2->Data), 3u);
}

}  // namespace
}  // namespace testhost
