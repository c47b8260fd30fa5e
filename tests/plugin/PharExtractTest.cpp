// Extraction, test and item streams through the host's callbacks: what is written, the ask
// modes and results reported, the progress, and the host's failures.
#include <gtest/gtest.h>

#include "support/PharReaderSupport.h"

namespace testhost {
namespace {

using OR = std::vector<Int32>;

class PharExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

std::string Str(const std::vector<Byte> &v) { return std::string(v.begin(), v.end()); }

TEST_F(PharExtractTest, StubAndStoredEntry) {
  TPharBuilder b;
  b.Add("a.txt", "content of a");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  THostRef<TExtractCallback> cb = phar.Extract({kAllPharItems});
  EXPECT_EQ(cb->StreamIndices(), (std::vector<UInt32>{0, 1}));
  EXPECT_EQ(cb->AskModes(), (OR{AskMode::kExtract, AskMode::kExtract}));
  EXPECT_EQ(cb->Results(), (OR{OperationResult::kOK, OperationResult::kOK}));
  EXPECT_EQ(Str(cb->Written(0)), b.Stub);
  EXPECT_EQ(Str(cb->Written(1)), "content of a");
}

// Per entry: compressed entries need the host's decoders, which these tests do not hand over
// (CompressedEntryTest does); stored ones are checked against their size and CRC. An entry
// that cannot be extracted is asked for in skip mode, so that the host makes no file for it.
TEST_F(PharExtractTest, ResultsPerEntry) {
  struct Case {
    const char *Name;
    std::string Data;
    UInt32 Flags;
    std::optional<UInt32> Size, Crc;
    Int32 Result;
    std::string Written;
  } cases[] = {
      {"stored", "data", 0x1A4, {}, {}, OperationResult::kOK, "data"},
      {"deflate", "data", 0x1000, {}, {}, OperationResult::kUnsupportedMethod, ""},
      {"bzip2", "data", 0x2000, {}, {}, OperationResult::kUnsupportedMethod, ""},
      {"unknown", "data", 0x3000, {}, {}, OperationResult::kUnsupportedMethod, ""},
      {"changed byte", "data", 0x1A4, {}, Crc32("dato", 4), OperationResult::kCRCError, "data"},
      {"empty", "", 0x1A4, {}, {}, OperationResult::kOK, ""},
      {"empty with a CRC", "", 0x1A4, {}, 0x12345678u, OperationResult::kCRCError, ""},
      {"cut short by the end of the file", "data", 0x1A4, 9u, {}, OperationResult::kUnexpectedEnd, "data"},
      {"unknown bits outside the method", "data", 0xFF000FFF, {}, {}, OperationResult::kOK, "data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    TPharEntry &e = b.Add("e", c.Data, c.Flags);
    e.Size = c.Size;
    e.Crc = c.Crc;
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    for (bool test : {false, true}) {
      SCOPED_TRACE(test);
      THostRef<TExtractCallback> cb = phar.Extract({1}, test);
      EXPECT_EQ(cb->Results(), OR{c.Result});
      const Int32 mode = test ? AskMode::kTest
                              : (c.Result == OperationResult::kUnsupportedMethod ? AskMode::kSkip
                                                                                 : AskMode::kExtract);
      EXPECT_EQ(cb->AskModes(), OR{mode});
      OR asked;
      for (const TExtractEvent &event : cb->Events)
        if (event.Call == TExtractCall::GetStream) asked.push_back(event.Value);
      EXPECT_EQ(asked, OR{mode});
      if (!test) EXPECT_EQ(Str(cb->Written(1)), c.Written);
    }
  }
}

// The real host hands out no stream in test mode; every stored entry is still read and
// checked through a discarding stream.
TEST_F(PharExtractTest, TestModeWithoutHostStreamsChecksEveryEntry) {
  TPharBuilder b;
  b.Add("good", "good data");
  b.Add("bad", "bad data").Crc = 1;
  b.Add("gz", "x", 0x1000);
  b.Add("cut", "").Size = 100;
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  const UInt64 before = phar.Stream->BytesRead;
  THostRef<TExtractCallback> cb = phar.ExtractAll(true);
  EXPECT_EQ(cb->AskModes(), OR(5, AskMode::kTest));
  EXPECT_EQ(cb->Results(), (OR{OperationResult::kOK, OperationResult::kOK, OperationResult::kCRCError,
                               OperationResult::kUnsupportedMethod, OperationResult::kUnexpectedEnd}));
  EXPECT_TRUE(cb->Streams.empty());
  EXPECT_GE(phar.Stream->BytesRead - before, b.Stub.size() + 9 + 8);
}

// The open's digest pass reads every byte in front of the signature, so a test of a signed
// archive takes the stub's and the stored entries' results from it and reads nothing again;
// an unsigned archive, a stored entry whose sizes disagree, a compressed entry and a host
// that wants the data in test mode are read as before. Either way test gives the results
// extraction gives, and the progress reaches the same total.
TEST_F(PharExtractTest, TestModeTakesStoredEntriesFromTheOpensDigestPass) {
  const std::string large(5u << 20, 'L');  // a pass of this size hashes on a second thread
  struct Case {
    const char *Name;
    bool Signed;
    bool Large;
    bool HostStreams;
    bool ReadsAgain;
  } cases[] = {
      {"signed", true, false, false, false},
      {"signed, hashed beside the reading", true, true, false, false},
      {"unsigned", false, false, false, true},
      {"unsigned, large", false, true, false, true},
      {"signed, the host wants the data", true, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharBuilder b;
    b.Signed = c.Signed;
    b.Add("good", "good data");
    b.Add("bad", "bad data").Crc = 1;
    b.Add("empty", "");
    b.Add("dir/", "", 0x1A4);
    b.Add("gz", "x", 0x1000);
    if (c.Large) b.Add("large", large);
    b.Add("last", "the last one");
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    const THostRef<TExtractCallback> extracted = phar.ExtractAll(false);
    phar.Configure = [&](TExtractCallback &cb) { cb.StreamsInTestMode = c.HostStreams; };
    const UInt64 before = phar.Stream->BytesRead;
    const THostRef<TExtractCallback> tested = phar.ExtractAll(true);
    const UInt64 read = phar.Stream->BytesRead - before;
    EXPECT_EQ(tested->Results(), extracted->Results());
    EXPECT_EQ(tested->Results()[2], OperationResult::kCRCError);
    EXPECT_EQ(tested->AskModes(), OR(tested->Results().size(), AskMode::kTest));
    const UInt64 data = b.Stub.size() + 9 + 8 + 12 + (c.Large ? large.size() : 0);
    if (c.ReadsAgain)
      EXPECT_GE(read, data);
    else
      EXPECT_EQ(read, 0u);
    if (c.HostStreams) {
      EXPECT_EQ(Str(tested->Written(1)), "good data");
      EXPECT_EQ(Str(tested->Written(0)), b.Stub);
    }
    UInt64 total = 0, completed = 0;
    for (const TExtractEvent &e : tested->Events) {
      if (e.Call == TExtractCall::SetTotal) total = e.Number;
      if (e.Call == TExtractCall::SetCompleted) completed = e.Number;
    }
    EXPECT_EQ(completed, total);
  }
}

// A stored entry whose size and packed size disagree is read as extraction reads it, also
// in a signed archive.
TEST_F(PharExtractTest, TestModeReadsAStoredEntryWhoseSizesDisagree) {
  TPharBuilder b;
  b.Signed = true;
  b.Add("short", "data").Size = 3;
  b.Add("next", "more");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  const THostRef<TExtractCallback> extracted = phar.Extract({1});
  const UInt64 before = phar.Stream->BytesRead;
  const THostRef<TExtractCallback> tested = phar.Extract({1}, true);
  EXPECT_EQ(tested->Results(), extracted->Results());
  EXPECT_GE(phar.Stream->BytesRead - before, 3u);
}

// A host that declines an item's stream (S_FALSE) or returns no stream gets it skipped; its
// size still counts as done.
TEST_F(PharExtractTest, SkippedItems) {
  TPharBuilder b;
  b.Add("one", "11111");
  b.Add("two", "222");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  struct Case {
    const char *Name;
    std::function<void(TExtractCallback &)> Configure;
  } cases[] = {
      {"no stream", [](TExtractCallback &cb) { cb.NullStreamFor = {1}; }},
      {"S_FALSE", [](TExtractCallback &cb) { cb.GetStreamFault = TCallFault::At(1, kS_FALSE); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    phar.Configure = c.Configure;
    THostRef<TExtractCallback> cb = phar.Extract({1, 2});
    EXPECT_EQ(cb->AskModes(), (OR{AskMode::kSkip, AskMode::kExtract}));
    EXPECT_EQ(cb->Results(), (OR{OperationResult::kOK, OperationResult::kOK}));
    EXPECT_EQ(Str(cb->Written(2)), "222");
    UInt64 completed = 0;
    for (const TExtractEvent &e : cb->Events)
      if (e.Call == TExtractCall::SetCompleted) completed = e.Number;
    EXPECT_EQ(completed, 8u);
  }
}

TEST_F(PharExtractTest, IndexLists) {
  TPharBuilder b;
  b.Add("one", "1");
  b.Add("two", "22");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  THostRef<TExtractCallback> cb = phar.Extract({2, 2, 1});
  EXPECT_EQ(cb->StreamIndices(), (std::vector<UInt32>{2, 2, 1}));
  EXPECT_EQ(cb->Results(), OR(3, OperationResult::kOK));
  // One index past the end fails the whole call before anything is extracted.
  cb = phar.Extract({1, 3}, false, kE_INVALIDARG);
  EXPECT_TRUE(cb->Events.empty());
  cb = phar.Extract({}, false);
  EXPECT_TRUE(cb->StreamIndices().empty());
}

// The total counts the bytes read for the requested items: the sizes of the stub and stored
// entries, the compressed sizes of compressed ones.
TEST_F(PharExtractTest, ProgressTotalAndCompletion) {
  TPharBuilder b;
  b.Add("big", std::string(3 * 1024 * 1024 + 5, 'b'));
  b.Add("gz", "compressed", 0x1000).Size = 500;
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  THostRef<TExtractCallback> cb = phar.ExtractAll();
  // A compressed entry counts its compressed bytes, also when it cannot be decoded.
  const UInt64 total = b.Stub.size() + 3 * 1024 * 1024 + 5 + 10;
  ASSERT_FALSE(cb->Events.empty());
  EXPECT_EQ(cb->Events.front().Call, TExtractCall::SetTotal);
  EXPECT_EQ(cb->Events.front().Number, total);
  EXPECT_EQ(cb->Events.back().Call, TExtractCall::SetCompleted);
  // The entry that cannot be extracted counts as done, as a skipped one does.
  EXPECT_EQ(cb->Events.back().Number, total);
  EXPECT_EQ(cb->Written(1).size(), 3u * 1024 * 1024 + 5);
}

// The host's failures end the call with the host's code.
TEST_F(PharExtractTest, HostFailuresStopTheCall) {
  TPharBuilder b;
  b.Add("big", std::string(2 * 1024 * 1024, 'q'));
  b.Add("small", "s");
  const HRESULT kHostError = static_cast<HRESULT>(0x80070070u);
  struct Case {
    const char *Name;
    std::function<void(TExtractCallback &)> Arrange;
    HRESULT Expected;
  } cases[] = {
      {"SetTotal", [&](TExtractCallback &cb) { cb.TotalFault = TCallFault::At(1, kE_ABORT); }, kE_ABORT},
      {"GetStream", [&](TExtractCallback &cb) { cb.GetStreamFault = TCallFault::At(2, kHostError); }, kHostError},
      {"PrepareOperation", [&](TExtractCallback &cb) { cb.PrepareFault = TCallFault::At(1, kHostError); }, kHostError},
      {"SetOperationResult", [&](TExtractCallback &cb) { cb.ResultFault = TCallFault::At(1, kHostError); }, kHostError},
      {"cancel in progress", [&](TExtractCallback &cb) { cb.CompletedFault = TCallFault::At(1, kE_ABORT, true); }, kE_ABORT},
      {"write fails", [&](TExtractCallback &cb) { cb.OutStreamFaults.Transfer = TCallFault::At(1, kHostError); }, kHostError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(b), kS_OK);
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    c.Arrange(*cb.Get());
    EXPECT_EQ(phar.Run(cb, {0, 1, 2}, false), c.Expected);
  }
}

TEST_F(PharExtractTest, ArchiveReadFailureFailsTheCall) {
  TPharBuilder b;
  b.Add("a", "aaaa");
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  phar.Stream->Faults.Transfer = TCallFault::At(phar.Stream->ReadCalls + 1, kE_FAIL);
  phar.Extract({1}, true, kE_FAIL);
  phar.Stream->Faults.Transfer = {};
  phar.Stream->Faults.Seek = TCallFault::At(phar.Stream->SeekCalls + 1, kE_FAIL);
  phar.Extract({1}, true, kE_FAIL);
}

// A host stream that takes only part of each write is written to until it has everything.
TEST_F(PharExtractTest, ShortWritesAreRepeated) {
  TPharBuilder b;
  b.Add("a", std::string(10000, 'w'));
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(b), kS_OK);
  phar.Configure = [](TExtractCallback &cb) { cb.OutStreamFaults.MaxPerCall = 333; };
  THostRef<TExtractCallback> cb = phar.Extract({1});
  EXPECT_EQ(cb->Results(), OR{OperationResult::kOK});
  EXPECT_EQ(cb->Written(1).size(), 10000u);
}

TEST_F(PharExtractTest, ItemStreams) {
  TPharBuilder b;
  b.Add("inner.zip", "PK\x03\x04 nested archive bytes");
  b.Add("gz", "x", 0x1000);
  b.Add("empty", "");
  b.Add("cut", "ab").Size = 10;
  b.Add("beyond", "").Size = 4;
  TPharEntry &huge = b.Add("huge", "");
  huge.Size = 0xFFFFFFFF;
  TPharUnderTest phar;
  // "beyond" starts at the end of the file, "huge" there too.
  ASSERT_EQ(phar.Open(b), kS_OK);
  HRESULT hr = kE_FAIL;
  EXPECT_EQ(phar.ItemStream(1, &hr), Bytes("PK\x03\x04 nested archive bytes"));
  EXPECT_EQ(hr, kS_OK);
  EXPECT_EQ(phar.ItemStream(0), Bytes(b.Stub));
  for (UInt32 none : {2u, 3u, 5u, 6u, 7u}) {
    EXPECT_EQ(phar.ItemStream(none, &hr), std::nullopt) << none;
    EXPECT_EQ(hr, kS_FALSE) << none;
  }
  // What is there of an entry cut short.
  EXPECT_EQ(phar.ItemStream(4), Bytes("ab"));
}

}  // namespace
}  // namespace testhost
