// Creating and updating with compression: new entries go through the host's encoders (the
// test host's, backed by zlib and libbzip2), and every written archive is compared byte for
// byte with the one the byte builder makes from the same compressed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/WriterHost.h"
#include "testhost/CodecCatalogue.h"
#include "testhost/HostCoders.h"

namespace testhost {
namespace {

constexpr UInt32 kGz = 0x1000;
constexpr UInt32 kBz2 = 0x2000;
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

class WriterCompress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

std::string Compressible(size_t size, int seed = 0) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "record " + std::to_string(i * 7 + seed) + " of many\n";
  s.resize(size);
  return s;
}

std::string Incompressible(size_t size) {
  std::string s(size, '\0');
  UInt32 x = 0x12345678;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The first offset at which two archives differ, for a readable failure.
::testing::AssertionResult SameBytes(const std::vector<Byte> &got, const std::vector<Byte> &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at offset " << i;
}

// A new file as the Linux host passes it, with the mode 0644.
TUpdateItem File(std::wstring path, const std::string &data) { return Plain(std::move(path), data, 0100644); }

std::string Packed(UInt32 flag, const std::string &data, int level) {
  std::vector<Byte> packed =
      flag == kGz ? RawDeflate(Bytes(data), level) : BZip2Compress(Bytes(data), 9);
  return Text(packed);
}

// An entry as the writer stores it after compressing it in class `flag` at `level`.
void AddPacked(TPharBuilder &b, const std::string &name, const std::string &data, UInt32 flag,
               int level) {
  TPharEntry &e = b.Add(name, Packed(flag, data, level), 0x1A4 | flag);
  e.Size = static_cast<UInt32>(data.size());
  e.Crc = Crc32(data.data(), data.size());
}

// One handler with the test host's catalogue as its own, as `7z a` gives it; without
// hashers, whose digests the test catalogue only pretends to make.
struct TCompressingHandler {
  explicit TCompressingHandler(std::vector<TListedMethod> methods = TCodecCatalogue::HostMethods())
      : Catalogue(MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{}, true,
                                            std::move(methods))) {
    THostRef<ISetCompressCodecsInfo> set;
    if (H.Ready()) H.In->QueryInterface(ISetCompressCodecsInfo::iid, set.OutVoid());
    if (set) Ready = set->SetCompressCodecsInfo(Catalogue.Get()) == kS_OK;
  }

  TWritten Write(std::vector<TUpdateItem> items, const std::vector<TOption> &options,
                 const std::vector<Byte> *old = nullptr) {
    TWritten w;
    if (old != nullptr && (w.Result = H.Open(*old)) != kS_OK) return w;
    if ((w.Result = H.SetOptions(options)) != kS_OK) return w;
    w.Callback = MakeHost<TUpdateCallback>(std::move(items));
    auto out = MakeHost<TMemoryOutStream>();
    w.Result = H.Update(w.Callback.Get(), out.Get());
    w.Bytes = out->Data;
    return w;
  }

  THandler H;
  THostRef<TCodecCatalogue> Catalogue;
  bool Ready = false;
};

TEST_F(WriterCompress, NewEntriesAreCompressedInTheClassAndLevelAsked) {
  const std::string a = Compressible(5000);
  const std::string b = Compressible(70000, 3);
  struct TCase {
    std::vector<TOption> Options;
    UInt32 Flag;
    int Level;
  } cases[] = {
      {{TOption::Str(L"m", L"Deflate")}, kGz, 5},
      {{TOption::Str(L"0", L"deflate"), TOption::Num(L"x", 1)}, kGz, 1},
      {{TOption::Str(L"m", L"Deflate"), TOption::Num(L"x", 9)}, kGz, 9},
      {{TOption::None(L"x7")}, kGz, 7},
      {{TOption::Num(L"x", 3), TOption::Num(L"mt", 1)}, kGz, 3},
      {{TOption::Str(L"m", L"BZip2")}, kBz2, 5},
      {{TOption::Str(L"m", L"BZip2"), TOption::Num(L"x", 9)}, kBz2, 9},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    if (c.Flag == kBz2 && !HostHasBZip2()) continue;
    TCompressingHandler h;
    ASSERT_TRUE(h.Ready);
    TWritten w = h.Write({File(L"a.txt", a), File(L"dir/b.txt", b)}, c.Options);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = NewArchiveBuilder();
    expected.GlobalFlags = c.Flag;
    AddPacked(expected, "a.txt", a, c.Flag, c.Level);
    AddPacked(expected, "dir/b.txt", b, c.Flag, c.Level);
    EXPECT_TRUE(SameBytes(w.Bytes, expected.Build()));
    // The level reaches the encoder as the host's own formats pass it.
    std::lock_guard<std::mutex> lock(h.Catalogue->Coders->Lock);
    ASSERT_FALSE(h.Catalogue->Coders->EncoderProps.empty());
    EXPECT_EQ(h.Catalogue->Coders->EncoderProps.back(),
              std::make_pair(static_cast<PROPID>(kCoderPropLevel), static_cast<UInt32>(c.Level)));
  }
}

// An entry compression would not make smaller is stored, and only the classes in use are
// marked in the global flags.
TEST_F(WriterCompress, EntriesCompressionWouldNotShrinkAreStored) {
  const std::string text = Compressible(3000);
  const std::string noise = Incompressible(3000);
  TCompressingHandler h;
  ASSERT_TRUE(h.Ready);
  TWritten w = h.Write({File(L"empty", ""), File(L"noise", noise), File(L"text", text),
                        File(L"one", "x")},
                       {TOption::Str(L"m", L"Deflate")});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.GlobalFlags = kGz;
  expected.Add("empty", "");
  expected.Add("noise", noise);
  AddPacked(expected, "text", text, kGz, 5);
  expected.Add("one", "x");
  EXPECT_TRUE(SameBytes(w.Bytes, expected.Build()));

  TCompressingHandler h2;
  TWritten stored = h2.Write({File(L"noise", noise)}, {TOption::Str(L"m", L"Deflate")});
  ASSERT_EQ(stored.Result, kS_OK);
  TPharBuilder plain = NewArchiveBuilder();
  plain.Add("noise", noise);
  EXPECT_TRUE(SameBytes(stored.Bytes, plain.Build()));
}

// Large entries at the front and at the back are written in their order between small
// ones, whatever the number of threads; entries larger than the memory they were given from
// the size the host declared (one declared far too small, one larger than any entry's
// memory) spill to temporary files on the way.
TEST_F(WriterCompress, LargeAndSmallEntriesInOrderOnAnyNumberOfThreads) {
  std::vector<std::string> data = {Compressible(3 * 1024 * 1024 + 17, 1), Compressible(100, 2),
                                   Incompressible(1024 * 1024 + 5), Compressible(200000, 4),
                                   Compressible(700000, 5), Compressible(9 * 1024 * 1024 + 1, 6),
                                   // Stored entries between the compressed ones, so that the
                                   // entries' data, finished in any order, passes 4 MiB.
                                   Incompressible(2 * 1024 * 1024 + 3), Compressible(5000, 7),
                                   Incompressible(1536 * 1024)};
  for (UInt32 threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    std::vector<TUpdateItem> items;
    TPharBuilder expected = NewArchiveBuilder();
    expected.GlobalFlags = kGz;
    for (size_t i = 0; i < data.size(); ++i) {
      std::wstring name = L"f" + std::to_wstring(i);
      items.push_back(File(name, data[i]));
      if (i == 4) items.back().Size = 10;
      if (i == 2 || i == 6 || i == 8)
        expected.Add("f" + std::to_string(i), data[i]);
      else
        AddPacked(expected, "f" + std::to_string(i), data[i], kGz, 5);
    }
    TCompressingHandler h;
    ASSERT_TRUE(h.Ready);
    TWritten w = h.Write(items, {TOption::Str(L"m", L"Deflate"), TOption::Num(L"mt", threads)});
    ASSERT_EQ(w.Result, kS_OK);
    EXPECT_TRUE(SameBytes(w.Bytes, expected.Build()));
  }
}

// Entries compressed side by side on worker threads are written in their order, as one
// thread writes them; each worker has an encoder of its own, whose own threads never take
// more than the option allows.
TEST_F(WriterCompress, ManyEntriesOnManyThreadsGiveTheBytesOfOne) {
  std::vector<TUpdateItem> items;
  for (int i = 0; i < 120; ++i) {
    size_t size = i % 40 == 7 ? 700000 + i : static_cast<size_t>(i * 397 % 20000);
    std::string data = i % 9 == 4 ? Incompressible(size) : Compressible(size, i);
    items.push_back(File(L"d" + std::to_wstring(i % 5) + L"/f" + std::to_wstring(i), data));
  }
  std::vector<Byte> single;
  for (UInt32 threads : {1u, 3u, 8u, 40u}) {
    SCOPED_TRACE(threads);
    TCompressingHandler h;
    ASSERT_TRUE(h.Ready);
    TWritten w = h.Write(items, {TOption::Str(L"m", L"Deflate"), TOption::Num(L"x", 1),
                                 TOption::Num(L"mt", threads)});
    ASSERT_EQ(w.Result, kS_OK);
    if (threads == 1)
      single = w.Bytes;
    else
      EXPECT_TRUE(SameBytes(w.Bytes, single));
    EXPECT_GE(h.Catalogue->Coders->EncodersCreated.load(), std::min(threads, 16u));
    std::lock_guard<std::mutex> lock(h.Catalogue->Coders->Lock);
    for (UInt32 t : h.Catalogue->Coders->Threads) {
      EXPECT_GE(t, 1u);
      EXPECT_LE(t, threads);
    }
    EXPECT_EQ(h.Catalogue->Coders->ThreadsChangedAfterCode, 0u);
  }
}

// An encoder that runs threads of its own gets those the entries in flight leave free: one
// large entry alone gets them all, and the bytes stay those of one thread.
TEST_F(WriterCompress, OneEntryAloneGetsTheEncodersThreads) {
  const std::vector<TUpdateItem> items = {File(L"big", Compressible(2 * 1024 * 1024, 3))};
  std::vector<Byte> single;
  for (UInt32 threads : {1u, 6u}) {
    SCOPED_TRACE(threads);
    TCompressingHandler h;
    ASSERT_TRUE(h.Ready);
    TWritten w = h.Write(items, {TOption::Str(L"m", L"Deflate"), TOption::Num(L"mt", threads)});
    ASSERT_EQ(w.Result, kS_OK);
    if (threads == 1)
      single = w.Bytes;
    else
      EXPECT_TRUE(SameBytes(w.Bytes, single));
    std::lock_guard<std::mutex> lock(h.Catalogue->Coders->Lock);
    if (threads == 1) {
      EXPECT_TRUE(h.Catalogue->Coders->Threads.empty() || h.Catalogue->Coders->Threads.back() == 1);
    } else {
      ASSERT_FALSE(h.Catalogue->Coders->Threads.empty());
      EXPECT_EQ(h.Catalogue->Coders->Threads.back(), threads);
    }
    EXPECT_EQ(h.Catalogue->Coders->ThreadsChangedAfterCode, 0u);
  }
}

// Kept entries are copied as they were, compressed or not, and the old marks stay; new ones
// follow the options of the update.
TEST_F(WriterCompress, UpdateKeepsOldEntriesAndCompressesNewOnes) {
  const std::string packedOld = Packed(kGz, Compressible(4000), 6);
  TPharBuilder old = NewArchiveBuilder();
  old.GlobalFlags = kGz;
  TPharEntry &gz = old.Add("old.gz.txt", packedOld, 0x11A4);
  gz.Size = 4000;
  gz.Crc = Crc32(Compressible(4000).data(), 4000);
  old.Add("old.txt", "stored before");
  const std::vector<Byte> oldBytes = old.Build();

  const std::string added = Compressible(9000, 5);
  for (bool bz2 : {false, true}) {
    if (bz2 && !HostHasBZip2()) continue;
    TCompressingHandler h;
    ASSERT_TRUE(h.Ready);
    TWritten w = h.Write({TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2),
                          File(L"new.txt", added)},
                         {TOption::Str(L"m", bz2 ? L"BZip2" : L"Deflate")}, &oldBytes);
    ASSERT_EQ(w.Result, kS_OK);
    TPharBuilder expected = old;
    expected.GlobalFlags = kGz | (bz2 ? kBz2 : 0);
    AddPacked(expected, "new.txt", added, bz2 ? kBz2 : kGz, 5);
    EXPECT_TRUE(SameBytes(w.Bytes, expected.Build()));
  }
}

TEST_F(WriterCompress, HostWithoutTheEncoderOrAFailingOneFailsTheUpdate) {
  std::vector<TListedMethod> noEncoder = TCodecCatalogue::HostMethods();
  for (TListedMethod &m : noEncoder) m.HasEncoder = false;
  std::vector<TListedMethod> failing = TCodecCatalogue::HostMethods();
  for (TListedMethod &m : failing) m.CodeResult = kE_OUTOFMEMORY;
  std::vector<TListedMethod> refusing = TCodecCatalogue::HostMethods();
  for (TListedMethod &m : refusing) m.CreateResult = kE_FAIL;
  struct TCase {
    std::vector<TListedMethod> Methods;
    HRESULT Result;
  } cases[] = {{noEncoder, kE_NOTIMPL}, {refusing, kE_NOTIMPL}, {failing, kE_OUTOFMEMORY}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    for (UInt32 threads : {1u, 3u}) {
      TCompressingHandler h(c.Methods);
      ASSERT_TRUE(h.Ready);
      TWritten w = h.Write({File(L"a", Compressible(1000)), File(L"b", Compressible(2000))},
                           {TOption::Str(L"m", L"Deflate"), TOption::Num(L"mt", threads)});
      EXPECT_EQ(w.Result, c.Result);
    }
  }
}

// A file the host declines is left out; a failing stream of the host ends the update with
// its failure. Each stream, the declined one too, gets its result once it has been read.
TEST_F(WriterCompress, DeclinedAndFailingHostStreams) {
  const std::string a = Compressible(3000);
  const std::string c = Compressible(5000, 9);
  TUpdateItem declined = File(L"b", "gone");
  declined.DeclineStream = true;
  TCompressingHandler h;
  ASSERT_TRUE(h.Ready);
  TWritten w = h.Write({File(L"a", a), declined, File(L"c", c)}, {TOption::Str(L"m", L"Deflate")});
  ASSERT_EQ(w.Result, kS_OK);
  TPharBuilder expected = NewArchiveBuilder();
  expected.GlobalFlags = kGz;
  AddPacked(expected, "a", a, kGz, 5);
  AddPacked(expected, "c", c, kGz, 5);
  EXPECT_TRUE(SameBytes(w.Bytes, expected.Build()));
  // Asked for largest first, by the sizes declared; in the archive in the host's order.
  EXPECT_EQ(w.Callback->Events, (std::vector<std::string>{"stream 2", "result 0", "stream 0",
                                                          "result 0", "stream 1", "result 0"}));

  for (UInt32 threads : {1u, 4u}) {
    TUpdateItem failing = File(L"b", Compressible(50000));
    failing.StreamFaults.Transfer = TCallFault::At(2, kDiskFull);
    TCompressingHandler f;
    ASSERT_TRUE(f.Ready);
    TWritten failed = f.Write({File(L"a", a), failing, File(L"c", c)},
                              {TOption::Str(L"m", L"Deflate"), TOption::Num(L"mt", threads)});
    EXPECT_EQ(failed.Result, kDiskFull);
  }
}

}  // namespace
}  // namespace testhost
