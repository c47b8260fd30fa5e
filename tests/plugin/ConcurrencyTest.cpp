// Several host threads in one plug-in at once: each with handlers of its own over the same
// archive bytes, and one that reads item properties of a handler while another thread is
// inside that handler's Open, which must answer empty without waiting. Under ThreadSanitizer
// these tests also show that the threads share no unguarded state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/PharReaderSupport.h"
#include "support/ReferenceArchives.h"
#include "testhost/UpdateCallback.h"

namespace testhost {
namespace {

// Long enough for the slowest build (sanitizers, memcheck, Wine) to reach the gate; a
// handler that waits for its lock would never arrive, whatever the limit.
constexpr std::chrono::seconds kPatience{60};

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

struct TEntry {
  std::string Name, Data;
};

const std::vector<TEntry> &Entries() {
  static const std::vector<TEntry> entries = [] {
    std::vector<TEntry> e;
    for (int i = 0; i < 40; ++i) {
      std::string data(static_cast<size_t>(100 + 211 * i), static_cast<char>('a' + i % 26));
      e.push_back({"dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt", data});
    }
    return e;
  }();
  return entries;
}

// Signed, so that every Open also hashes the whole file and reports progress.
const std::vector<Byte> &SharedArchive() {
  static const std::vector<Byte> bytes = [] {
    TPharBuilder b;
    for (const TEntry &e : Entries()) b.Add(e.Name, e.Data);
    b.Signed = true;
    b.SignatureType = 3;
    return b.Build();
  }();
  return bytes;
}

std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// The first failure of one thread, reported by the main thread once the threads are joined.
class TFindings {
 public:
  template <class A, class B>
  void Same(const A &actual, const B &expected, const std::string &what) {
    if (!(actual == expected) && Text.empty()) Text = what;
  }
  std::string Text;
};

// Open, list, test and extract the shared archive; then write an updated copy with the given
// signature type and read that back.
void ReadAndUpdate(const std::wstring &signatureWord, TFindings &f) {
  const std::vector<TEntry> &entries = Entries();
  const UInt32 count = static_cast<UInt32>(entries.size()) + 1;  // the stub is item 0
  TPharUnderTest phar;
  if (!phar.Archive) return f.Same(false, true, "CreateObject");
  f.Same(phar.Open(SharedArchive()), kS_OK, "Open");
  f.Same(phar.ErrorFlags(), 0u, "error flags after Open");
  f.Same(phar.Count(), count, "item count");
  for (UInt32 i = 1; i < count; ++i) {
    f.Same(phar.Path(i), HostSeparators(Wide(entries[i - 1].Name)), "path of item " + std::to_string(i));
    f.Same(phar.Number(i, kpidSize), std::optional<UInt64>(entries[i - 1].Data.size()),
           "size of item " + std::to_string(i));
  }
  THostRef<TExtractCallback> tested = phar.ExtractAll(true);
  f.Same(tested->Results(), std::vector<Int32>(count, OperationResult::kOK), "test results");
  THostRef<TExtractCallback> extracted = phar.ExtractAll(false);
  for (UInt32 i = 1; i < count; ++i) {
    const std::vector<Byte> &w = extracted->Written(i);
    f.Same(std::string(w.begin(), w.end()), entries[i - 1].Data,
           "extracted bytes of item " + std::to_string(i));
  }

  THostRef<IOutArchive> out;
  f.Same(phar.Archive->QueryInterface(IOutArchive::iid, out.OutVoid()), kS_OK, "IOutArchive");
  THostRef<ISetProperties> props;
  f.Same(phar.Archive->QueryInterface(ISetProperties::iid, props.OutVoid()), kS_OK,
         "ISetProperties");
  if (!out || !props) return;
  const wchar_t *names[] = {L"h"};
  PROPVARIANT value{};
  value.vt = VT_BSTR;
  value.bstrVal = HostAllocBstr(signatureWord);
  f.Same(props->SetProperties(names, &value, 1), kS_OK, "SetProperties");
  HostClearValue(value);

  std::vector<TUpdateItem> items;
  for (UInt32 i = 0; i < count; ++i) items.push_back(TUpdateItem::Kept(i));
  items.push_back(TUpdateItem::File(L"added.txt", Bytes("added by a thread\n")));
  auto update = MakeHost<TUpdateCallback>(std::move(items));
  auto written = MakeHost<TMemoryOutStream>();
  f.Same(out->UpdateItems(written.Get(), static_cast<UInt32>(update->Items.size()), update.Get()),
         kS_OK, "UpdateItems");

  TPharUnderTest reopened;
  f.Same(reopened.Open(written->Data, L"new.phar"), kS_OK, "Open of the written archive");
  f.Same(reopened.ErrorFlags(), 0u, "error flags of the written archive");
  std::wstring method = L"Store ";
  for (wchar_t c : signatureWord) method.push_back(static_cast<wchar_t>(std::towupper(c)));
  f.Same(reopened.ArcText(kpidMethod), std::optional<std::wstring>(method),
         "signature type of the written archive");
  f.Same(reopened.Count(), count + 1, "item count of the written archive");
  f.Same(reopened.Path(count), std::wstring(L"added.txt"), "path of the added item");
  THostRef<TExtractCallback> retested = reopened.ExtractAll(true);
  f.Same(retested->Results(), std::vector<Int32>(count + 1, OperationResult::kOK),
         "test results of the written archive");
}

TEST_F(ConcurrencyTest, ThreadsDriveTheirOwnHandlersOnTheSameArchive) {
  const std::wstring signatureWords[] = {L"md5", L"sha1", L"sha256", L"sha512"};
  constexpr int kThreads = 8, kRounds = 3;
  std::vector<TFindings> findings(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && findings[t].Text.empty(); ++round)
        ReadAndUpdate(signatureWords[(t + round) % 4], findings[t]);
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(findings[t].Text, "") << "thread " << t;
}

// The signature of an archive of some megabytes is hashed on a second thread while the
// opening thread reads on: several openers at once, every other one cancelled by the host at
// its first progress report, in the middle of the pass.
TEST_F(ConcurrencyTest, OpenersOfLargeSignedArchivesHashOnThreadsOfTheirOwn) {
  static const std::vector<Byte> bytes = [] {
    TPharBuilder b;
    std::string data(6u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);
    b.Add("big.bin", data);
    b.Signed = true;
    b.SignatureType = 3;
    return b.Build();
  }();
  constexpr int kThreads = 4;
  std::vector<TFindings> findings(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TFindings &f = findings[t];
      TPharUnderTest phar;
      if (!phar.Archive) return f.Same(false, true, "CreateObject");
      if (t % 2 == 0) {
        f.Same(phar.Open(bytes), kS_OK, "Open");
        f.Same(phar.ErrorFlags(), 0u, "error flags after Open");
        f.Same(phar.Count(), 2u, "item count");
        return;
      }
      phar.Stream = MakeHost<TMemoryInStream>(bytes);
      phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
      phar.Callback->CompletedFault = TCallFault::At(1, kE_ABORT, true);
      const UInt64 maxCheck = 0;
      f.Same(phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get()), kE_ABORT,
             "Open cancelled during the signature check");
      f.Same(phar.Count(), 0u, "item count after the cancel");
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(findings[t].Text, "") << "thread " << t;
}

// Holds a thread at one point until the test lets it go on.
class TGate {
 public:
  void Hold() {
    std::unique_lock<std::mutex> lock(Mutex);
    if (Used) return;
    Used = Entered = true;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Released; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, kPatience, [&] { return Entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Released = true;
    Changed.notify_all();
  }

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Used = false, Entered = false, Released = false;
};

enum class THoldPoint { NameQuery, SetTotal, SetCompleted };

// An open callback that stops the opening thread, inside Open and so under the handler's
// lock, the first time the handler reaches the chosen call.
class TBlockingOpenCallback : public TOpenCallback {
 public:
  TBlockingOpenCallback(THoldPoint at, TGate &gate) : TOpenCallback(L"x.phar"), At(at), Gate(gate) {}

  HRESULT KAV_STDCALL GetProperty(PROPID id, PROPVARIANT *value) override {
    if (At == THoldPoint::NameQuery && id == kpidName) Gate.Hold();
    return TOpenCallback::GetProperty(id, value);
  }
  HRESULT KAV_STDCALL SetTotal(const UInt64 *files, const UInt64 *bytes) override {
    if (At == THoldPoint::SetTotal) Gate.Hold();
    return TOpenCallback::SetTotal(files, bytes);
  }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *files, const UInt64 *bytes) override {
    if (At == THoldPoint::SetCompleted) Gate.Hold();
    return TOpenCallback::SetCompleted(files, bytes);
  }

 private:
  THoldPoint At;
  TGate &Gate;
};

struct TAnswer {
  HRESULT Result = kE_FAIL;
  VARTYPE Type = 0xFFFF;
};

TAnswer AskPath(IInArchive *archive, UInt32 index) {
  THostValue v;
  TAnswer a;
  a.Result = archive->GetProperty(index, kpidPath, v.Ptr());
  a.Type = v->vt;
  return a;
}

// While the opener is held (before the format runs, and after it has read every entry but
// before the signature check is done), item properties read as empty, at once.
TEST_F(ConcurrencyTest, PropertiesOfAHandlerBeingOpenedAnswerEmptyAtOnce) {
  const struct {
    THoldPoint At;
    const char *Name;
  } points[] = {
      {THoldPoint::NameQuery, "name query"},
      {THoldPoint::SetTotal, "SetTotal"},
      {THoldPoint::SetCompleted, "SetCompleted"},
  };
  for (const auto &point : points) {
    SCOPED_TRACE(point.Name);
    THostRef<IInArchive> archive;
    ASSERT_EQ(LoadedPlugin().CreateObject(&kPharClassId, &IInArchive::iid, archive.OutVoid()),
              kS_OK);
    TGate gate;
    auto stream = MakeHost<TMemoryInStream>(SharedArchive());
    auto callback = MakeHost<TBlockingOpenCallback>(point.At, gate);
    HRESULT openResult = kE_FAIL;
    std::thread opener([&] {
      const UInt64 maxCheck = 0;
      openResult = archive->Open(stream.Get(), &maxCheck, callback.Get());
    });
    const bool held = gate.WaitEntered();
    std::future<TAnswer> answer;
    bool answeredWhileHeld = false;
    if (held) {
      answer = std::async(std::launch::async, [&] { return AskPath(archive.Get(), 1); });
      answeredWhileHeld = answer.wait_for(kPatience) == std::future_status::ready;
    }
    gate.Release();
    opener.join();
    ASSERT_TRUE(held) << "the open never reached the " << point.Name;
    EXPECT_TRUE(answeredWhileHeld) << "GetProperty waited for the open";
    const TAnswer during = answer.get();
    EXPECT_EQ(during.Result, kS_OK);
    EXPECT_EQ(during.Type, VT_EMPTY);

    EXPECT_EQ(openResult, kS_OK);
    const TAnswer after = AskPath(archive.Get(), 1);
    EXPECT_EQ(after.Result, kS_OK);
    EXPECT_EQ(after.Type, VT_BSTR);
    archive->Close();
  }
}

// Item streams of one handler, read on threads of their own, share the archive's stream: each
// read must seek and read it without another thread's seek in between. Meanwhile another
// thread lists the handler, whose properties must not go empty because streams are read, and
// another hands out more streams.
TEST_F(ConcurrencyTest, ItemStreamsOfOneHandlerReadOnSeveralThreads) {
  const std::vector<TEntry> &entries = Entries();
  TPharUnderTest phar;
  ASSERT_EQ(phar.Open(SharedArchive()), kS_OK);
  THostRef<IInArchiveGetStream> getStream;
  ASSERT_EQ(phar.Archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()), kS_OK);
  constexpr UInt32 kReaders = 8;
  std::vector<THostRef<IInStream>> streams(kReaders);
  for (UInt32 i = 0; i < kReaders; ++i) {
    THostRef<ISequentialInStream> in;
    ASSERT_EQ(getStream->GetStream(30 + i + 1, in.Out()), kS_OK);
    ASSERT_EQ(in->QueryInterface(IInStream::iid, streams[i].OutVoid()), kS_OK);
  }
  // Memcheck runs one thread at a time: there a few passes do.
  const int passes = UnderValgrind() ? 2 : 20;
  std::vector<TFindings> findings(kReaders);
  std::atomic<UInt32> running{kReaders};
  std::vector<std::thread> readers;
  for (UInt32 i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      const std::string &expected = entries[30 + i].Data;
      for (int pass = 0; pass < passes; ++pass) {
        std::string got;
        findings[i].Same(streams[i]->Seek(0, 0, nullptr), kS_OK, "Seek");
        for (;;) {
          char chunk[251];
          UInt32 n = 0;
          if (streams[i]->Read(chunk, sizeof chunk, &n) != kS_OK || n == 0) break;
          got.append(chunk, n);
        }
        findings[i].Same(got, expected, "the bytes of entry " + std::to_string(30 + i));
      }
      --running;
    });
  }
  // Handing out a stream looks at the archive's size, which moves the shared stream too.
  TFindings handing;
  std::thread hander([&] {
    while (running.load() != 0) {
      for (UInt32 i = 1; i <= 8; ++i) {
        THostRef<ISequentialInStream> in;
        handing.Same(getStream->GetStream(i, in.Out()), kS_OK, "GetStream while streams read");
      }
      std::this_thread::yield();
    }
  });
  TFindings listing;
  while (running.load() != 0) {
    for (UInt32 i = 31; i < 31 + kReaders; ++i)
      listing.Same(phar.Path(i), HostSeparators(Wide(entries[i - 1].Name)), "a path while streams read");
    std::this_thread::yield();
  }
  for (std::thread &t : readers) t.join();
  hander.join();
  for (const TFindings &f : findings) EXPECT_EQ(f.Text, "");
  EXPECT_EQ(listing.Text, "");
  EXPECT_EQ(handing.Text, "");
}

// One thread opens and closes a handler over and over while another reads an item property
// of it: every answer is S_OK with either nothing or the right path, never a torn value.
TEST_F(ConcurrencyTest, PropertiesReadWhileAnotherThreadOpensAndCloses) {
  THostRef<IInArchive> archive;
  ASSERT_EQ(LoadedPlugin().CreateObject(&kPharClassId, &IInArchive::iid, archive.OutVoid()),
            kS_OK);
  const std::wstring expected = HostSeparators(Wide(Entries()[0].Name));
  std::atomic<bool> done{false};
  std::string readerFinding;
  std::thread reader([&] {
    while (!done.load() && readerFinding.empty()) {
      THostValue v;
      const HRESULT hr = archive->GetProperty(1, kpidPath, v.Ptr());
      if (hr != kS_OK) {
        readerFinding = "GetProperty failed";
      } else if (v->vt == VT_BSTR) {
        if (HostBstrText(v->bstrVal) != expected) readerFinding = "a wrong path";
      } else if (v->vt != VT_EMPTY) {
        readerFinding = "a value of another type";
      }
    }
  });
  HRESULT firstFailure = kS_OK;
  for (int i = 0; i < 100 && firstFailure == kS_OK; ++i) {
    auto stream = MakeHost<TMemoryInStream>(SharedArchive());
    auto callback = MakeHost<TOpenCallback>(L"x.phar");
    const UInt64 maxCheck = 0;
    firstFailure = archive->Open(stream.Get(), &maxCheck, callback.Get());
    if (firstFailure == kS_OK) firstFailure = archive->Close();
  }
  done = true;
  reader.join();
  EXPECT_EQ(firstFailure, kS_OK);
  EXPECT_EQ(readerFinding, "");
}

}  // namespace
}  // namespace testhost

namespace testhost {
namespace {

// Small compressed entries are decoded on the plug-in's worker threads while the host's
// thread takes the results in order; several host threads do it at once, and one of them
// stops each call halfway (its GetStream fails), with entries still in flight.
TEST_F(ConcurrencyTest, CompressedEntriesDecodedAheadOnWorkerThreads) {
  THostRef<TCodecCatalogue> host = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{});
  ASSERT_EQ(LoadedPlugin().SetCodecs(host.Get()), kS_OK);
  TPharBuilder b;
  std::vector<std::string> plain;
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (int line = 0; line < 40 + 37 * i; ++line)
      text += "entry " + std::to_string(i) + " line " + std::to_string(line * 7919 % 1000) + "\n";
    const bool bzip2 = HostHasBZip2() && i % 3 == 1;
    std::vector<Byte> bytes(text.begin(), text.end());
    std::vector<Byte> packed = bzip2 ? BZip2Compress(bytes) : RawDeflate(bytes);
    TPharEntry &e = b.Add("e" + std::to_string(i), std::string(packed.begin(), packed.end()),
                          bzip2 ? 0x21A4 : 0x11A4);
    e.Size = static_cast<UInt32>(text.size());
    e.Crc = Crc32(text.data(), text.size());
    if (i == 17) e.Crc = *e.Crc ^ 1;
    plain.push_back(text);
  }
  const std::vector<Byte> archive = b.Build();
  std::vector<Int32> expected(61, OperationResult::kOK);
  expected[18] = OperationResult::kCRCError;

  constexpr int kThreads = 4;
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        TPharUnderTest phar;
        if (phar.Open(archive) != kS_OK) {
          problems[t] = "open";
          return;
        }
        if (t == 0) {
          THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
          cb->GetStreamFault = TCallFault::At(10 + round, kE_ABORT);
          if (phar.Run(cb, {kAllPharItems}, false) != kE_ABORT) problems[t] = "stopped call";
          continue;
        }
        THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
        if (phar.Run(cb, {kAllPharItems}, round == 1) != kS_OK || cb->Results() != expected) {
          problems[t] = "results";
          return;
        }
        for (int i = 0; round != 1 && i < 60; ++i)
          if (std::string(cb->Written(i + 1).begin(), cb->Written(i + 1).end()) != plain[i]) {
            problems[t] = "bytes of e" + std::to_string(i);
            return;
          }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  EXPECT_EQ(LoadedPlugin().SetCodecs(nullptr), kS_OK);
  EXPECT_EQ(host->Coders->DecodersCreated.load(), host->Coders->Released.load());
}

}  // namespace
}  // namespace testhost
