// An update that fails or is cancelled at any host call returns that call's result and
// leaves no temporary file behind: none in the temporary folder, no file still open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "support/WriterHost.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

class WriterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    Temp.emplace("kav-writer-faults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    TempDir = Temp->Path();
  }
  void TearDown() override { Temp.reset(); }
  std::optional<TTempFolder> Temp;
  fs::path TempDir;
};

// Notes how many temporary traces exist while the archive is being written.
class TWatchingOutStream : public TMemoryOutStream {
 public:
  explicit TWatchingOutStream(const fs::path &dir) : Dir(dir) {}
  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override {
    Peak = std::max(Peak, TempTraces(Dir));
    return TMemoryOutStream::Write(data, size, processed);
  }
  fs::path Dir;
  size_t Peak = 0;
};

// Bigger than the 16 MiB of entry data kept in memory.
const std::string &BigData() {
  static const std::string big(17 * 1024 * 1024, 'z');
  return big;
}

struct TFaultCase {
  const char *What;
  std::function<void(TUpdateCallback &, TWatchingOutStream &)> Arrange;
  HRESULT Expected;
  bool Big = false;  // the entry data spills to a temporary file
  bool WatchFile = false;  // the fault hits a write made while the temporary file exists
};

TEST_F(WriterFaults, EveryHostCallCanEndTheUpdateWithoutTraces) {
  const HRESULT kDiskError = static_cast<HRESULT>(0x80070070u);
  const std::vector<TFaultCase> cases = {
      {"item info", [](TUpdateCallback &c, TWatchingOutStream &) { c.InfoFault = TCallFault::At(2, kE_ABORT); }, kE_ABORT},
      {"property", [](TUpdateCallback &c, TWatchingOutStream &) { c.PropertyFault = TCallFault::At(3, kE_FAIL); }, kE_FAIL},
      {"total", [](TUpdateCallback &c, TWatchingOutStream &) { c.TotalFault = TCallFault::At(1, kE_ABORT); }, kE_ABORT},
      {"item stream", [](TUpdateCallback &c, TWatchingOutStream &) { c.StreamFault = TCallFault::At(2, kE_CANCELLED); }, kE_CANCELLED},
      {"reading an item", [](TUpdateCallback &c, TWatchingOutStream &) { c.Items[1].StreamFaults.Transfer = TCallFault::At(18, kDiskError); }, kDiskError, true},
      {"cancel", [](TUpdateCallback &c, TWatchingOutStream &) { c.CompletedFault = TCallFault::At(1, kE_ABORT, true); }, kE_ABORT, true},
      {"writing the stub", [](TUpdateCallback &, TWatchingOutStream &o) { o.Faults.Transfer = TCallFault::At(1, kDiskError); }, kDiskError},
      {"writing the entry data", [](TUpdateCallback &, TWatchingOutStream &o) { o.Faults.Transfer = TCallFault::At(5, kDiskError); }, kDiskError, true, true},
      {"writing the digest", [](TUpdateCallback &, TWatchingOutStream &o) { o.Faults.Transfer = TCallFault::At(22, kDiskError); }, kDiskError, true, true},
  };
  for (const TFaultCase &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
        Plain(L"a", "aaa"), Plain(L"big", c.Big ? BigData() : "b"), Plain(L"c", "c")});
    // Data that cannot be read twice is staged, the big entry in a temporary file.
    callback->Items[1].SequentialStream = true;
    auto out = MakeHost<TWatchingOutStream>(TempDir);
    const size_t before = TempTraces(TempDir);
    c.Arrange(*callback.Get(), *out.Get());
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected);
    if (c.WatchFile) EXPECT_GT(out->Peak, before) << "a temporary file existed while writing";
    EXPECT_EQ(TempTraces(TempDir), before);
  }
}

TEST_F(WriterFaults, DigestWriteFaultHitsTheDigest) {
  // The case above relies on the digest being the 22nd write: stub, length, manifest, entry
  // data in 1 MiB chunks (17 of them and a short one), digest, trailer.
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
      Plain(L"a", "aaa"), Plain(L"big", BigData()), Plain(L"c", "c")});
  callback->Items[1].SequentialStream = true;
  auto out = MakeHost<TWatchingOutStream>(TempDir);
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  EXPECT_EQ(out->WriteCalls, 23u);
}

TEST_F(WriterFaults, OldArchiveThatFailsWhileItsEntriesAreCopied) {
  TPharBuilder old;
  old.Signed = true;
  old.Add("a", "aaaa");
  old.Add("b", "bbbb");
  for (bool seek : {true, false}) {
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.Open(old.Build()), kS_OK);
    if (seek)
      h.OldArchive->Faults.Seek = TCallFault::At(h.OldArchive->SeekCalls + 3, kE_FAIL);
    else
      h.OldArchive->Faults.Transfer = TCallFault::At(h.OldArchive->ReadCalls + 3, kE_FAIL);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
        TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2), Plain(L"n", BigData())});
    auto out = MakeHost<TWatchingOutStream>(TempDir);
    const size_t before = TempTraces(TempDir);
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), kE_FAIL) << (seek ? "seek" : "read");
    EXPECT_EQ(TempTraces(TempDir), before);
  }
}

// Kept entries go from the old archive straight to the output: keeping one bigger than the
// data kept in memory stages nothing on disk, and the archive is the old one with the new
// entry behind it.
TEST_F(WriterFaults, KeptEntriesAreNotStaged) {
  TPharBuilder old = NewArchiveBuilder();
  old.Add("big", BigData());
  old.Add("small", "s");
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Open(old.Build()), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
      TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2), Plain(L"n", "new")});
  callback->Items[3].PosixAttrib = 0100644;
  auto out = MakeHost<TWatchingOutStream>(TempDir);
  const size_t before = TempTraces(TempDir);
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  EXPECT_EQ(out->Peak, before) << "a temporary file existed while writing";
  TPharBuilder expected = old;
  expected.Add("n", "new");
  EXPECT_TRUE(out->Data == expected.Build());
}

// A large new entry whose stream can seek is read again in the final pass instead of being
// staged: no temporary file, the same archive; a file that changed in between fails the
// update instead of being written under the old size and CRC.
TEST_F(WriterFaults, LargeSeekableEntriesAreReadAgainInsteadOfStaged) {
  const std::string changed = BigData().substr(0, 100) + "!" + BigData().substr(101);
  struct TCase {
    const char *What;
    std::optional<std::string> Changed;
    HRESULT Result;
  } cases[] = {
      {"unchanged", std::nullopt, kS_OK},
      {"changed", changed, static_cast<HRESULT>(0x800703EEu)},
      {"grown", BigData() + "z", static_cast<HRESULT>(0x800703EEu)},
      {"shrunk", BigData().substr(1), static_cast<HRESULT>(0x800703EEu)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
        Plain(L"a", "aaa"), Plain(L"big", BigData()), Plain(L"c", "c")});
    for (TUpdateItem &item : callback->Items) item.PosixAttrib = 0100644;
    if (c.Changed) callback->Items[1].ChangedData = Bytes(*c.Changed);
    auto out = MakeHost<TWatchingOutStream>(TempDir);
    const size_t before = TempTraces(TempDir);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.Update(callback.Get(), out.Get()), c.Result);
    EXPECT_EQ(out->Peak, before) << "a temporary file existed while writing";
    EXPECT_EQ(TempTraces(TempDir), before);
    if (c.Result != kS_OK) continue;
    TPharBuilder expected = NewArchiveBuilder();
    expected.Add("a", "aaa");
    expected.Add("big", BigData());
    expected.Add("c", "c");
    EXPECT_TRUE(out->Data == expected.Build());
  }
}

}  // namespace
}  // namespace testhost
