// Compressed entries decoded through the host's own decoders (the test host plays them with
// zlib and libbzip2): what reaches the host, the results for damaged data, the choice of
// catalogue, the progress and the item streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/PharReaderSupport.h"
#include "support/ReferenceArchives.h"
#include "support/TempFolder.h"
#include "testhost/Noise.h"

namespace testhost {
namespace {

using OR = std::vector<Int32>;

constexpr UInt32 kGz = 0x1000 | 0x1A4;
constexpr UInt32 kBz2 = 0x2000 | 0x1A4;

std::string Str(const std::vector<Byte> &v) { return std::string(v.begin(), v.end()); }

std::string Compress(UInt32 flags, const std::string &data, int level = 6) {
  std::vector<Byte> in(data.begin(), data.end());
  std::vector<Byte> out = (flags & 0xF000) == 0x2000 ? BZip2Compress(in, level == 1 ? 1 : 9)
                                                     : RawDeflate(in, level);
  return Str(out);
}

// Text that compresses well but not to nothing.
std::string Text(size_t size, unsigned seed = 1) {
  std::string s;
  s.reserve(size);
  UInt32 x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x >> 20) + " of the entry\n";
  }
  s.resize(size);
  return s;
}

// An entry compressed as PHP does it: Size and CRC of the plain bytes, the compressed bytes
// in the data region.
TPharEntry &AddCompressed(TPharBuilder &b, const std::string &name, const std::string &plain,
                          UInt32 flags, int level = 6) {
  TPharEntry &e = b.Add(name, Compress(flags, plain, level), flags);
  e.Size = static_cast<UInt32>(plain.size());
  e.Crc = Crc32(plain.data(), plain.size());
  return e;
}

std::vector<UInt32> Methods() {
  std::vector<UInt32> flags{kGz};
  if (HostHasBZip2()) flags.push_back(kBz2);
  return flags;
}

class CompressedEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    ASSERT_EQ(LoadedPlugin().SetCodecs(Host.Get()), kS_OK);
  }
  void TearDown() override { EXPECT_EQ(LoadedPlugin().SetCodecs(nullptr), kS_OK); }

  THostRef<TCodecCatalogue> Host = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{});
};

TEST_F(CompressedEntryTest, EntriesDecodeToTheirBytesInExtractTestAndStreams) {
  const std::string big = Text(3 * 1024 * 1024 + 17);
  for (UInt32 flags : Methods()) {
    SCOPED_TRACE(flags);
    TPharBuilder b;
    AddCompressed(b, "empty", "", flags);
    AddCompressed(b, "small.txt", "a small entry", flags);
    AddCompressed(b, "big.txt", big, flags);
    b.Add("stored.txt", "stored between");
    // A directory entry marked compressed has no data to decode.
    TPharEntry &dir = b.Add("dir/", "", flags | 0x00100000);
    dir.Size = 0;
    AddCompressed(b, "dir/last.txt", Text(5000, 7), flags);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    for (bool test : {false, true}) {
      SCOPED_TRACE(test);
      THostRef<TExtractCallback> cb = phar.ExtractAll(test);
      EXPECT_EQ(cb->Results(), OR(7, OperationResult::kOK));
      if (test) continue;
      EXPECT_EQ(Str(cb->Written(1)), "");
      EXPECT_EQ(Str(cb->Written(2)), "a small entry");
      EXPECT_EQ(Str(cb->Written(3)), big);
      EXPECT_EQ(Str(cb->Written(4)), "stored between");
      EXPECT_EQ(Str(cb->Written(6)), Text(5000, 7));
    }
    // The host gets a stream of the decoded bytes that it can also seek in.
    EXPECT_EQ(phar.ItemStream(3).value_or(std::vector<Byte>{}), Bytes(big));
    EXPECT_EQ(phar.ItemStream(2).value_or(std::vector<Byte>{}), Bytes("a small entry"));
    HRESULT hr = kS_OK;
    EXPECT_FALSE(phar.ItemStream(1, &hr));
    EXPECT_EQ(hr, kS_FALSE);
  }
}

// Entries are decoded ahead on worker threads within a memory budget of some tens of MiB
// and reach the host in order. Entries too large to decode whole in memory ahead (more than
// 10 MiB compressed and decoded together) are decoded ahead in pieces on workers, several at
// once (extracted, beyond their pieces through temporary files; tested, into their CRC
// alone), and still reach the host in order, each with its own result: runs of them, at the
// front and the back, among small ones and stored ones, and damaged ones among good ones,
// whose bytes decoded before the damage still reach the host; and entries that together
// need many times the budget, with a selection of them extracted in an order of the host's.
// A test whose host wants the bytes (to hash them) gets them all the same.
// Bytes that do not compress make an entry large at half the size (and quick to decode);
// damage needs text, whose stream has a structure.
TEST_F(CompressedEntryTest, LargeEntriesDecodedAheadInPiecesReachTheHostInOrder) {
  constexpr size_t kLargeNoise = 5 * 1024 * 1024 + 300000;
  constexpr size_t kLargeText = 11 * 1024 * 1024;
  enum TKind { kNoise, kText, kStored };
  struct TPlanned {
    TKind Kind;
    size_t Size;
    UInt32 Flags = kGz;
    const char *Damage = "";  // "", "garbage", "crc", "cut", "smaller"
    int Level = 1;            // the fastest level of either method, quickly made
  };
  const UInt32 kBz = HostHasBZip2() ? kBz2 : kGz;
  constexpr UInt32 kSmallerSize = 10 * 1024 * 1024 + 1;
  // Many times the budget: a large one at the front and at the back, between them 48 of
  // 1.5 MiB or some bytes, both methods, and one whose CRC is wrong.
  const std::vector<TPlanned> beyondTheBudget = [&] {
    std::vector<TPlanned> entries = {{kText, kLargeText, kGz, "", 6}};
    for (unsigned i = 0; i < 48; ++i)
      entries.push_back({kText, i % 3 == 0 ? 1536 * 1024 + i : 1000 + i,
                         HostHasBZip2() && i % 8 == 3 ? kBz2 : kGz, i == 20 ? "crc" : "", 6});
    entries.push_back({kText, kLargeText, kGz, "", 6});
    return entries;
  }();
  enum TRuns { kNative = 0, kValgrind = 1, kThreadSanitizer = 2 };
  struct Case {
    const char *Name;
    std::vector<TPlanned> Entries;
    int AlsoUnder = kNative;  // the slow builds that run it too
    std::vector<UInt32> Selection = {};  // extracted after the whole, in this order
    bool HostHashes = false;  // also tested by a host that wants the bytes
  } cases[] = {
      {"a CRC error in the third of more large ones than decode at once in memory",
       {{kNoise, kLargeNoise}, {kNoise, kLargeNoise + 1}, {kNoise, kLargeNoise + 2, kGz, "crc"},
        {kNoise, kLargeNoise + 3}, {kText, kLargeText}, {kNoise, kLargeNoise + 5},
        {kNoise, kLargeNoise + 6}, {kText, 2000}, {kNoise, kLargeNoise + 8},
        {kNoise, kLargeNoise + 9}},
       kThreadSanitizer, {}, true},
      {"more large ones in a row than decode at once",
       {{kNoise, kLargeNoise}, {kNoise, kLargeNoise + 1}, {kText, kLargeText}, {kNoise, kLargeNoise + 3},
        {kNoise, kLargeNoise + 4}, {kNoise, kLargeNoise + 5}, {kNoise, kLargeNoise + 6},
        {kNoise, kLargeNoise + 7}, {kNoise, kLargeNoise + 8}},
       kThreadSanitizer},
      {"large at the front and the back, small between",
       {{kNoise, kLargeNoise + 9}, {kText, 3000}, {kText, 2 * 1024 * 1024}, {kStored, 100},
        {kText, 5000, kBz}, {kNoise, kLargeNoise + 11}}},
      {"large and small mixed, both methods",
       {{kText, 1000}, {kText, kLargeText, kBz}, {kText, 1536 * 1024}, {kNoise, kLargeNoise + 100},
        {kStored, 20}, {kNoise, kLargeNoise + 3}, {kText, 9 * 1024 * 1024}, {kNoise, kLargeNoise, kBz},
        {kText, 7}}},
      {"damaged large ones among good ones",
       {{kNoise, kLargeNoise}, {kText, kLargeText, kGz, "garbage"}, {kNoise, kLargeNoise + 2},
        {kText, kLargeText, kGz, "crc"}, {kText, 4000}, {kText, kLargeText, kGz, "cut"},
        {kText, kLargeText, kGz, "smaller"}, {kText, kLargeText, kBz, "garbage"},
        {kNoise, kLargeNoise + 7}},
       kValgrind | kThreadSanitizer},
      {"many times the budget, one damaged, a selection", beyondTheBudget, kValgrind,
       {50, 2, 3, 1, 40, 21, 7}},
  };
  // Valgrind runs them some fifty times slower, ThreadSanitizer some ten times: each runs
  // the rows marked for it.
  for (const Case &c : cases) {
    if (UnderValgrind() && !(c.AlsoUnder & kValgrind)) continue;
    if (UnderThreadSanitizer() && !(c.AlsoUnder & kThreadSanitizer)) continue;
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    std::vector<std::string> plain = {"stub"};
    std::vector<Int32> results = {OperationResult::kOK};
    std::vector<size_t> limits = {4};  // the most bytes that may reach the host
    for (const TPlanned &p : c.Entries) {
      const std::string name = "f" + std::to_string(plain.size());
      const unsigned seed = static_cast<unsigned>(plain.size());
      std::string data = p.Kind == kNoise ? Str(Noise(p.Size, seed)) : Text(p.Size, seed);
      plain.push_back(data);
      limits.push_back(data.size());
      if (p.Kind == kStored) {
        b.Add(name, data);
        results.push_back(OperationResult::kOK);
        continue;
      }
      TPharEntry &e = AddCompressed(b, name, data, p.Flags, p.Level);
      const std::string damage = p.Damage;
      Int32 result = OperationResult::kOK;
      if (damage == "garbage") {
        e.Data.replace(e.Data.size() / 2, 4096, 4096, '\xFF');
        result = OperationResult::kDataError;
      } else if (damage == "crc") {
        e.Crc = *e.Crc ^ 1;
        result = OperationResult::kCRCError;
      } else if (damage == "cut") {
        e.Data.resize(e.Data.size() / 2);
        result = OperationResult::kUnexpectedEnd;
      } else if (damage == "smaller") {
        // The decoder would write past Size: a data error, and no more than Size reaches
        // the host.
        e.Size = kSmallerSize;
        limits.back() = kSmallerSize;
        result = OperationResult::kDataError;
      }
      results.push_back(result);
    }
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    enum TMode { kExtract, kTest, kTestHashing };
    for (TMode mode : {kExtract, kTest, kTestHashing}) {
      if (mode == kTestHashing && !c.HostHashes) continue;
      SCOPED_TRACE(mode);
      phar.Configure = [mode](TExtractCallback &cb) { cb.StreamsInTestMode = mode == kTestHashing; };
      THostRef<TExtractCallback> cb = phar.ExtractAll(mode != kExtract);
      EXPECT_EQ(cb->Results(), results);
      if (mode == kTest) {
        for (size_t i = 1; i < plain.size(); ++i) EXPECT_TRUE(cb->Written(static_cast<UInt32>(i)).empty());
        continue;
      }
      for (size_t i = 1; i < plain.size(); ++i) {
        const std::vector<Byte> &written = cb->Written(static_cast<UInt32>(i));
        if (results[i] == OperationResult::kOK) {
          EXPECT_TRUE(Str(written) == plain[i]) << i;
          continue;
        }
        // What decoded before the damage reached the host (past garbage, a decoder may
        // write some wrong bytes before it sees the damage).
        EXPECT_LE(written.size(), limits[i]) << i;
        if (limits[i] > 1024u * 1024) EXPECT_GT(written.size(), 1024u * 1024) << i;
        const size_t sound = std::string(c.Entries[i - 1].Damage) == "garbage" ? 1024 * 1024 : written.size();
        EXPECT_TRUE(Str(written).substr(0, sound) == plain[i].substr(0, sound)) << i;
      }
    }
    phar.Configure = [](TExtractCallback &) {};
    if (!c.Selection.empty()) {
      THostRef<TExtractCallback> cb = phar.Extract(c.Selection);
      std::vector<Int32> expected;
      for (UInt32 i : c.Selection) expected.push_back(results[i]);
      EXPECT_EQ(cb->Results(), expected);
      for (UInt32 i : c.Selection)
        if (results[i] == OperationResult::kOK) EXPECT_TRUE(Str(cb->Written(i)) == plain[i]) << i;
    }
    phar.Archive->Close();
    EXPECT_EQ(Host->Coders->DecodersCreated.load(), Host->Coders->Released.load());
  }
}

// The host's refusals and the archive's failures in the middle of large entries decoded
// ahead end the call with their code, in an extraction and in a test alike, the workers that
// wait on their pieces, stage or check stop, and what reached the host before is whole: a
// read of the archive failing at a chosen call (on a worker or on the calling thread), the
// host's progress answering E_ABORT, its stream failing.
TEST_F(CompressedEntryTest, LargeEntriesStopOnFailuresAndCancellation) {
  const HRESULT kHostError = static_cast<HRESULT>(0x80070070u);
  // Bytes that do not compress: large at half the size, quick to make and to decode.
  constexpr size_t kLarge = 5 * 1024 * 1024 + 300000;
  TPharBuilder b;
  std::vector<std::string> plain = {"stub"};
  for (unsigned i = 1; i <= 7; ++i) {
    plain.push_back(i == 3 ? Text(4000, 53) : Str(Noise(kLarge + i, 50 + i)));
    if (i == 5) b.Add("f5", plain.back());
    else AddCompressed(b, "f" + std::to_string(i), plain.back(), kGz, 1);
  }
  struct Case {
    const char *Name;
    std::function<void(TPharUnderTest &, TExtractCallback &)> Arrange;
    HRESULT Expected;
    bool Sampled = false;  // run under ThreadSanitizer too: a failure of each kind
    bool Extracting = false;  // only where the host has streams
  } cases[] = {
      {"read fails at the first read", [](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 1, kE_FAIL); }, kE_FAIL},
      {"read fails at the 5th read", [](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 5, kE_FAIL); }, kE_FAIL, true},
      {"read fails at the 40th read", [](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 40, kE_FAIL); }, kE_FAIL},
      {"reads fail from the 20th on", [](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 20, kE_FAIL, true); }, kE_FAIL},
      {"seek fails", [](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Seek = TCallFault::At(phar.Stream->SeekCalls + 3, kE_FAIL); }, kE_FAIL},
      {"progress cancels in the first entry", [](TPharUnderTest &, TExtractCallback &cb) { cb.CompletedFault = TCallFault::At(1, kE_ABORT, true); }, kE_ABORT, true},
      {"cancel asked for a later entry's stream", [](TPharUnderTest &, TExtractCallback &cb) { cb.GetStreamFault = TCallFault::At(4, kE_ABORT); }, kE_ABORT, true},
      {"cancel at an entry's result", [](TPharUnderTest &, TExtractCallback &cb) { cb.ResultFault = TCallFault::At(2, kE_ABORT); }, kE_ABORT},
      {"write fails", [=](TPharUnderTest &, TExtractCallback &cb) { cb.OutStreamFaults.Transfer = TCallFault::At(5, kHostError); }, kHostError, true, true},
  };
  for (bool test : {false, true})
  for (const Case &c : cases) {
    if (UnderThreadSanitizer() && !c.Sampled) continue;
    if (test && c.Extracting) continue;
    SCOPED_TRACE(c.Name);
    SCOPED_TRACE(test);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    c.Arrange(phar, *cb.Get());
    EXPECT_EQ(phar.Run(cb, {1, 2, 3, 4, 5, 6, 7}, test), c.Expected);
    // Every entry reported before the failure is whole.
    std::vector<Int32> reported = cb->Results();
    // (The progress is passed on at most every 100 ms: its first call may come at the end.)
    if (cb->CompletedFault.AtCall == 0) EXPECT_LT(reported.size(), 7u);
    // The result that answered E_ABORT was of a whole entry too.
    if (cb->ResultFault.AtCall != 0) EXPECT_EQ(reported.size(), cb->ResultFault.AtCall);
    for (size_t i = 0; i < reported.size(); ++i) {
      EXPECT_EQ(reported[i], OperationResult::kOK) << i;
      if (!test) EXPECT_TRUE(Str(cb->Written(static_cast<UInt32>(i + 1))) == plain[i + 1]) << i;
    }
    phar.Archive->Close();
    EXPECT_EQ(Host->Coders->DecodersCreated.load(), Host->Coders->Released.load());
  }
}

// An extraction stages what the large entries not yet the host's decode beyond their pieces
// in temporary files: none of them stays behind, also when the host cancels in the middle;
// where none can be made (the temporary folder a file, or gone) the entries wait for the
// host within their pieces, as without staging. The bytes and results are the same, in order.
TEST_F(CompressedEntryTest, LargeEntriesStagedOnDiskLeaveNoFileAndGoOnWithoutOne) {
  constexpr size_t kLarge = 5 * 1024 * 1024 + 300000;
  TPharBuilder b;
  std::vector<std::string> plain = {"stub"};
  std::vector<Int32> results = {OperationResult::kOK};
  std::vector<UInt32> all = {0};
  for (unsigned i = 1; i <= 10; ++i) {
    plain.push_back(i == 6 ? Text(3000, 60) : Str(Noise(kLarge + i, 60 + i)));
    TPharEntry &e = AddCompressed(b, "f" + std::to_string(i), plain.back(), kGz, 1);
    if (i == 4) e.Crc = *e.Crc ^ 1;
    results.push_back(i == 4 ? OperationResult::kCRCError : OperationResult::kOK);
    all.push_back(i);
  }
  enum TFolder { kThere, kAFile, kGone };
  struct Case {
    const char *Name;
    TFolder Folder;
    bool Cancel;
    bool Sampled;  // run under ThreadSanitizer and Valgrind too
  } cases[] = {
      {"staged", kThere, false, true},
      {"staged, cancelled at the third entry's result", kThere, true, false},
      {"the temporary folder a file", kAFile, false, true},
      {"the temporary folder gone", kGone, false, false},
  };
  for (const Case &c : cases) {
    if ((UnderThreadSanitizer() || UnderValgrind()) && !c.Sampled) continue;
    SCOPED_TRACE(c.Name);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    TTempFolder folder("kav7z-staging");
    const size_t before = TempTraces(folder.Path());
    if (c.Folder == kAFile) {
      const std::filesystem::path file = folder.Path() / "file";
      std::ofstream(file) << "not a folder";
      folder.PointAt(file);
    } else if (c.Folder == kGone) {
      folder.PointAt(folder.Path() / "gone");
    }
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    if (c.Cancel) cb->ResultFault = TCallFault::At(3, kE_ABORT);
    EXPECT_EQ(phar.Run(cb, all, false), c.Cancel ? kE_ABORT : kS_OK);
    const size_t reported = c.Cancel ? 3 : results.size();
    EXPECT_EQ(cb->Results(), std::vector<Int32>(results.begin(), results.begin() + reported));
    for (size_t i = 1; i < reported; ++i)
      if (results[i] == OperationResult::kOK)
        EXPECT_TRUE(Str(cb->Written(static_cast<UInt32>(i))) == plain[i]) << i;
    EXPECT_EQ(TempTraces(folder.Path()), before + (c.Folder == kAFile ? 1 : 0));
    phar.Archive->Close();
    EXPECT_EQ(Host->Coders->DecodersCreated.load(), Host->Coders->Released.load());
  }
}

// Damaged, cut or oversized compressed data gets the host's results, and no more than Size
// bytes ever reach the host.
TEST_F(CompressedEntryTest, HostileDataGetsTheHostsResults) {
  // Small entries are decoded ahead whole (large ones, in pieces, in the LargeEntries tests).
  for (size_t plainSize : {200000, 1536 * 1024}) {
  SCOPED_TRACE(plainSize);
  const std::string plain = Text(plainSize);
  struct Case {
    const char *Name;
    std::function<void(TPharEntry &, UInt32 flags)> Damage;
    Int32 Result;
    size_t MaxWritten;
  } cases[] = {
      {"intact", [](TPharEntry &, UInt32) {}, OperationResult::kOK, plain.size()},
      {"garbage in place of the data",
       [](TPharEntry &e, UInt32) { e.Data.replace(8, e.Data.size() - 8, e.Data.size() - 8, '\xFF'); },
       OperationResult::kDataError, plain.size()},
      {"CRC of other bytes", [](TPharEntry &e, UInt32) { e.Crc = *e.Crc ^ 1; },
       OperationResult::kCRCError, plain.size()},
      {"Size smaller than the stream's", [](TPharEntry &e, UInt32) { e.Size = 1000; },
       OperationResult::kDataError, 1000},
      {"Size larger than the stream's", [](TPharEntry &e, UInt32) { e.Size = *e.Size + 1; },
       OperationResult::kUnexpectedEnd, plain.size()},
      {"Size of 4 GiB claimed", [](TPharEntry &e, UInt32) { e.Size = 0xFFFFFFFFu; },
       OperationResult::kUnexpectedEnd, plain.size()},
      {"stream cut short",
       [](TPharEntry &e, UInt32) { e.Data.resize(e.Data.size() / 2); },
       OperationResult::kUnexpectedEnd, plain.size()},
      {"unknown compression", [](TPharEntry &e, UInt32 flags) { e.Flags = (flags & 0xFFF) | 0x3000; },
       OperationResult::kUnsupportedMethod, 0},
  };
  for (UInt32 flags : Methods()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(flags) + " " + c.Name);
      TPharBuilder b;
      c.Damage(AddCompressed(b, "e", plain, flags), flags);
      b.Add("after", "stored after");
      b.Signed = true;  // made again over the changed bytes
      TPharUnderTest phar;
      ASSERT_EQ(phar.Open(b), kS_OK);
      EXPECT_EQ(phar.ErrorFlags(), 0u);
      for (bool test : {false, true}) {
        SCOPED_TRACE(test);
        THostRef<TExtractCallback> cb = phar.Extract({1, 2}, test);
        EXPECT_EQ(cb->Results(), (OR{c.Result, OperationResult::kOK}));
        if (test) continue;
        EXPECT_LE(cb->Written(1).size(), c.MaxWritten);
        EXPECT_EQ(Bytes(plain.substr(0, cb->Written(1).size())), cb->Written(1));
        EXPECT_EQ(Str(cb->Written(2)), "stored after");
      }
      std::optional<std::vector<Byte>> stream = phar.ItemStream(1);
      EXPECT_EQ(stream.has_value(), c.Result == OperationResult::kOK);
    }
  }
  }
}

// Megabytes of zeros packed into a few kilobytes: decoding stops at Size.
TEST_F(CompressedEntryTest, DataThatInflatesFarPastItsSizeStopsThere) {
  const std::string zeros(64 * 1024 * 1024, '\0');
  for (UInt32 flags : Methods()) {
    SCOPED_TRACE(flags);
    TPharBuilder b;
    TPharEntry &e = AddCompressed(b, "bomb", zeros, flags);
    e.Size = 4096;
    e.Crc = Crc32(zeros.data(), 4096);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    THostRef<TExtractCallback> cb = phar.Extract({1});
    EXPECT_EQ(cb->Results(), OR{OperationResult::kDataError});
    EXPECT_EQ(cb->Written(1).size(), 4096u);
    EXPECT_LT(Host->Coders->BytesOut.load(), 16u * 1024 * 1024);
  }
}

// Without a usable decoder an entry stays an unsupported method; a failure of the decoder
// itself is the call's failure.
TEST_F(CompressedEntryTest, HostsWithoutTheDecoder) {
  struct Case {
    const char *Name;
    std::function<void(TListedMethod &)> Change;
    Int32 Result;
    HRESULT Call;
  } cases[] = {
      {"method not listed", [](TListedMethod &m) { m.Id = 0x040109; }, OperationResult::kUnsupportedMethod, kS_OK},
      {"no decoder", [](TListedMethod &m) { m.HasDecoder = false; }, OperationResult::kUnsupportedMethod, kS_OK},
      {"CreateDecoder fails", [](TListedMethod &m) { m.CreateResult = kE_FAIL; }, OperationResult::kUnsupportedMethod, kS_OK},
      {"decoder not implemented", [](TListedMethod &m) { m.CodeResult = kE_NOTIMPL; }, OperationResult::kUnsupportedMethod, kS_OK},
      {"decoder out of memory", [](TListedMethod &m) { m.CodeResult = kE_OUTOFMEMORY; }, -1, kE_OUTOFMEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TListedMethod> methods = TCodecCatalogue::HostMethods();
    for (TListedMethod &m : methods)
      if (m.Id == kMethodDeflate) c.Change(m);
    THostRef<TCodecCatalogue> host =
        MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{}, true, methods);
    ASSERT_EQ(LoadedPlugin().SetCodecs(host.Get()), kS_OK);
    TPharBuilder b;
    AddCompressed(b, "e", "deflated", kGz);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    THostRef<TExtractCallback> cb = phar.Extract({1}, false, c.Call);
    if (c.Call == kS_OK) EXPECT_EQ(cb->Results(), OR{c.Result});
    EXPECT_EQ(cb->Written(1).size(), 0u);
    EXPECT_FALSE(phar.ItemStream(1));
    phar.Archive->Close();
    EXPECT_EQ(host->Coders->DecodersCreated.load(), host->Coders->Released.load());
  }
}

// The handler's own catalogue (ISetCompressCodecsInfo) serves first; the module's one when
// the handler's has no such decoder.
TEST_F(CompressedEntryTest, HandlersOwnCatalogueFirst) {
  TPharBuilder b;
  AddCompressed(b, "e", "deflated", kGz);
  for (bool ownHasDeflate : {true, false}) {
    SCOPED_TRACE(ownHasDeflate);
    std::vector<TListedMethod> methods;
    if (ownHasDeflate) methods = TCodecCatalogue::HostMethods();
    THostRef<TCodecCatalogue> own =
        MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{}, true, methods);
    TPharUnderTest phar;
    THostRef<ISetCompressCodecsInfo> set;
    ASSERT_EQ(phar.Archive->QueryInterface(ISetCompressCodecsInfo::iid, set.OutVoid()), kS_OK);
    ASSERT_EQ(set->SetCompressCodecsInfo(own.Get()), kS_OK);
    ASSERT_EQ(phar.Open(b), kS_OK);
    const UInt32 globalBefore = Host->Coders->DecodersCreated.load();
    THostRef<TExtractCallback> cb = phar.Extract({1});
    EXPECT_EQ(cb->Results(), OR{OperationResult::kOK});
    EXPECT_EQ(Str(cb->Written(1)), "deflated");
    EXPECT_EQ(own->Coders->DecodersCreated.load() > 0, ownHasDeflate);
    EXPECT_EQ(Host->Coders->DecodersCreated.load() > globalBefore, !ownHasDeflate);
  }
}

// Progress counts the compressed bytes read; it reaches the total.
TEST_F(CompressedEntryTest, ProgressMovesWithTheCompressedBytes) {
  TPharBuilder b;
  TPharEntry &e = AddCompressed(b, "big", Text(4 * 1024 * 1024), kGz);
  const UInt64 packed = e.Data.size();
  b.Add("stored", "12345");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  THostRef<TExtractCallback> cb = phar.Extract({1, 2});
  EXPECT_EQ(cb->Results(), (OR{OperationResult::kOK, OperationResult::kOK}));
  ASSERT_FALSE(cb->Events.empty());
  EXPECT_EQ(cb->Events.front().Call, TExtractCall::SetTotal);
  EXPECT_EQ(cb->Events.front().Number, packed + 5);
  UInt64 last = 0;
  for (const TExtractEvent &ev : cb->Events)
    if (ev.Call == TExtractCall::SetCompleted) {
      EXPECT_GE(ev.Number, last);
      last = ev.Number;
    }
  EXPECT_EQ(last, packed + 5);
}

// The host's failures during decoding end the call with the host's code, not a data error.
TEST_F(CompressedEntryTest, HostFailuresWhileDecodingStopTheCall) {
  const HRESULT kHostError = static_cast<HRESULT>(0x80070070u);
  TPharBuilder b;
  AddCompressed(b, "big", Text(3 * 1024 * 1024), kGz);
  struct Case {
    const char *Name;
    std::function<void(TPharUnderTest &, TExtractCallback &)> Arrange;
    HRESULT Expected;
  } cases[] = {
      {"write fails", [&](TPharUnderTest &, TExtractCallback &cb) { cb.OutStreamFaults.Transfer = TCallFault::At(2, kHostError); }, kHostError},
      {"cancel in progress", [&](TPharUnderTest &, TExtractCallback &cb) { cb.CompletedFault = TCallFault::At(1, kE_ABORT, true); }, kE_ABORT},
      {"archive read fails",
       [&](TPharUnderTest &phar, TExtractCallback &) { phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 1, kE_FAIL); },
       kE_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    c.Arrange(phar, *cb.Get());
    EXPECT_EQ(phar.Run(cb, {1}, false), c.Expected);
  }
}

}  // namespace
}  // namespace testhost
