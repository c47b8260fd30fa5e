// Every host call of an operation fails once: for open, extract, test, GetStream and update of
// PHP's reference archives, the k-th call the host gets (any stream Read, Write, Seek or
// GetSize, any callback method) fails, for k = 1, 2, ... until the operation no longer reaches
// k. Then the k-th allocation of the plug-in fails in the same way. Each run must end with the
// injected code or what the handler makes of it, leave no temporary file and no open file
// behind, and never claim an operation that did not happen: whatever is reported OK is
// exactly the intact data, and an update reported as done reopens with a verified signature.
//
// What the handler makes of a failure, where it is not the code itself:
// - the host's name for the file is how a PHAR is recognised; the handler asks twice, so a
//   failure there opens the archive (second answer) or gives S_FALSE (no PHAR);
// - a failing stream during the signature check opens the archive with the CRC-error flag;
// - a host that cannot tell an entry's time or POSIX attributes gets time 0 and the default
//   permissions: the update goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/AllocationFaults.h"
#include "support/LoadedPlugin.h"
#include "support/ReferenceArchives.h"
#include "support/TempFolder.h"
#include "testhost/FaultHost.h"
#include "testhost/HostBstr.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kDeviceNotReady = static_cast<HRESULT>(0x80070015u);
constexpr UInt32 kAll = 0xFFFFFFFFu;
constexpr UInt32 kMaxCalls = 100000;

// Archives that between them take every path: a small stub and SHA-256, compressed and stored
// entries, a directory entry, MD5, no signature at all.
const char *const kArchives[] = {"custom_stub.phar", "compressed_mixed.phar", "empty_dir.phar",
                                 "sig_md5.phar", "unsigned.phar"};

std::string Describe(const TFaultPlan &plan) {
  std::string s = "call " + std::to_string(plan.FailAt) + " (" + plan.Failed;
  if (plan.FailedProperty != 0) s += " of property " + std::to_string(plan.FailedProperty);
  return s + ")";
}

// What a host sees of an archive with no fault: flags, signature and every item's result and
// bytes.
struct TContent {
  HRESULT Open = kE_FAIL;
  UInt32 ErrorFlags = 0;
  std::wstring Signature;
  std::vector<Int32> Results;
  std::vector<std::vector<Byte>> Data;
};

class THandlerRun {
 public:
  THandlerRun() {
    LoadedPlugin().CreateObject(&kPharClassId, &IInArchive::iid, Archive.OutVoid());
  }
  ~THandlerRun() {
    if (Archive) Archive->Close();
  }

  HRESULT Open(const std::vector<Byte> &bytes, TFaultPlan &plan, const std::wstring &name = L"x.phar") {
    Stream = MakeHost<TFaultInStream>(bytes, plan);
    auto callback = MakeHost<TFaultOpenCallback>(name, plan);
    const UInt64 maxCheck = 0;
    return Archive->Open(Stream.Get(), &maxCheck, callback.Get());
  }

  UInt32 Count() {
    UInt32 n = 0;
    Archive->GetNumberOfItems(&n);
    return n;
  }
  UInt32 ErrorFlags() {
    THostValue v;
    Archive->GetArchiveProperty(kpidErrorFlags, v.Ptr());
    return v->vt == VT_UI4 ? v->ulVal : 0xFFFFFFFFu;
  }
  std::wstring Signature() {
    THostValue v;
    Archive->GetArchiveProperty(kpidUserDefined + 1, v.Ptr());
    return v->vt == VT_BSTR ? HostBstrText(v->bstrVal) : std::wstring();
  }

  THostRef<IInArchive> Archive;
  THostRef<TFaultInStream> Stream;
};

TContent Intact(const std::vector<Byte> &bytes) {
  TContent c;
  TFaultPlan never;
  THandlerRun run;
  c.Open = run.Open(bytes, never);
  if (c.Open != kS_OK) return c;
  c.ErrorFlags = run.ErrorFlags();
  c.Signature = run.Signature();
  auto cb = MakeHost<TFaultExtractCallback>(run.Count(), never);
  if (run.Archive->Extract(nullptr, kAll, 0, cb.Get()) != kS_OK) c.Open = kE_FAIL;
  c.Results = cb->Results;
  c.Data = cb->Data;
  return c;
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    // Before TMPDIR moves: the archives are made in the temporary folder.
    if (ReferenceArchives().empty()) {
      if (ReferenceArchivesRequired()) FAIL() << ReferenceArchivesWhy();
      GTEST_SKIP() << ReferenceArchivesWhy();
    }
    Temp.emplace("kav-faults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    TempDir = Temp->Path();
    Baseline = TempTraces(TempDir);
  }
  void TearDown() override { Temp.reset(); }

  const std::vector<Byte> &Archive(const char *name) {
    static const std::vector<Byte> kNone;
    auto it = ReferenceArchives().find(name);
    if (it == ReferenceArchives().end()) {
      ADD_FAILURE() << "no reference archive " << name;
      return kNone;
    }
    return it->second;
  }

  std::optional<TTempFolder> Temp;
  fs::path TempDir;
  size_t Baseline = 0;
};

TEST_F(FaultInjection, Open) {
  for (const char *name : kArchives) {
    const std::vector<Byte> &bytes = Archive(name);
    const TContent truth = Intact(bytes);
    ASSERT_EQ(truth.Open, kS_OK) << name;
    for (HRESULT code : {kDeviceNotReady, kE_ABORT}) {
      UInt32 runs = 0;
      for (UInt32 k = 1; k < kMaxCalls; ++k, ++runs) {
        TFaultPlan plan(k, code);
        THandlerRun run;
        // The plan only counts during the open: the handler is armed from its first call.
        const HRESULT hr = run.Open(bytes, plan);
        SCOPED_TRACE(std::string(name) + ", " + Describe(plan));
        if (!plan.Hit()) {
          EXPECT_EQ(hr, kS_OK);
          EXPECT_EQ(run.ErrorFlags(), truth.ErrorFlags);
          EXPECT_EQ(run.Signature(), truth.Signature);
          break;
        }
        if (plan.Failed == "Open GetProperty") {
          EXPECT_TRUE(hr == kS_OK || hr == kS_FALSE) << hr;
        } else if (hr == kS_OK) {
          // Only the signature check may fail without failing the open, and it must show.
          EXPECT_NE(run.ErrorFlags() & kErrorFlagCrcError, 0u);
          EXPECT_EQ(run.Signature(), L"");
        } else {
          EXPECT_EQ(hr, code);
        }
        if (hr == kS_OK) EXPECT_EQ(run.Count(), truth.Results.size());
        else EXPECT_EQ(run.Count(), 0u);
      }
      EXPECT_GT(runs, 3u) << name;
    }
  }
}

TEST_F(FaultInjection, ExtractAndTest) {
  for (const char *name : kArchives) {
    const std::vector<Byte> &bytes = Archive(name);
    const TContent truth = Intact(bytes);
    ASSERT_EQ(truth.Open, kS_OK) << name;
    const UInt32 count = static_cast<UInt32>(truth.Results.size());
    std::vector<UInt32> all(count);
    for (UInt32 i = 0; i < count; ++i) all[i] = i;
    for (int test = 0; test < 2; ++test) {
      for (HRESULT code : {kDeviceNotReady, kE_ABORT}) {
        for (UInt32 k = 1; k < kMaxCalls; ++k) {
          TFaultPlan plan;
          THandlerRun run;
          ASSERT_EQ(run.Open(bytes, plan), kS_OK);
          plan.FailAt = plan.Calls + k;
          plan.Code = code;
          auto cb = MakeHost<TFaultExtractCallback>(count, plan);
          const HRESULT hr = run.Archive->Extract(all.data(), count, test, cb.Get());
          SCOPED_TRACE(std::string(name) + (test ? " test, " : " extract, ") + Describe(plan));
          if (!plan.Hit()) {
            EXPECT_EQ(hr, kS_OK);
            EXPECT_EQ(cb->Results, truth.Results);
            if (!test) EXPECT_EQ(cb->Data, truth.Data);
            break;
          }
          EXPECT_EQ(hr, code);
          for (UInt32 i = 0; i < count; ++i) {
            if (cb->Results[i] == -1) continue;
            EXPECT_EQ(cb->Results[i], truth.Results[i]) << "item " << i;
            if (!test && cb->Results[i] == OperationResult::kOK)
              EXPECT_EQ(cb->Data[i], truth.Data[i]) << "item " << i << " reported OK with other bytes";
          }
        }
      }
    }
  }
}

TEST_F(FaultInjection, GetStream) {
  for (const char *name : kArchives) {
    const std::vector<Byte> &bytes = Archive(name);
    const TContent truth = Intact(bytes);
    ASSERT_EQ(truth.Open, kS_OK) << name;
    for (UInt32 item = 0; item < truth.Results.size(); ++item) {
      for (UInt32 k = 1; k < kMaxCalls; ++k) {
        TFaultPlan plan;
        THandlerRun run;
        ASSERT_EQ(run.Open(bytes, plan), kS_OK);
        plan.FailAt = plan.Calls + k;
        plan.Code = kDeviceNotReady;
        THostRef<IInArchiveGetStream> getStream;
        ASSERT_EQ(run.Archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()), kS_OK);
        THostRef<ISequentialInStream> in;
        const HRESULT hr = getStream->GetStream(item, in.Out());
        // A stored entry's stream reads the archive only now, so its reads meet faults too.
        HRESULT readResult = kS_OK;
        std::vector<Byte> streamed;
        if (hr == kS_OK && in) {
          Byte chunk[4096];
          for (UInt32 got = 1; got != 0;) {
            got = 0;
            readResult = in->Read(chunk, sizeof chunk, &got);
            if (readResult != kS_OK) break;
            streamed.insert(streamed.end(), chunk, chunk + got);
          }
        }
        SCOPED_TRACE(std::string(name) + ", item " + std::to_string(item) + ", " + Describe(plan));
        const std::vector<Byte> &data = truth.Data[item];
        if (!plan.Hit()) {
          EXPECT_TRUE(hr == kS_OK || hr == kS_FALSE) << hr;
          EXPECT_EQ(readResult, kS_OK);
          if (hr == kS_OK) EXPECT_EQ(streamed, data);
          break;
        }
        if (hr == kS_OK) {
          // Failed while read: what came before the failure is the entry's start.
          EXPECT_EQ(readResult, kDeviceNotReady);
          ASSERT_LE(streamed.size(), data.size());
          EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), data.begin()))
              << "the stream gave other bytes before the failure";
          continue;
        }
        EXPECT_EQ(hr, kDeviceNotReady);
        EXPECT_FALSE(in);
      }
    }
  }
}

// Keep every item, rename the second (with a time and attributes from the host) and add one.
std::vector<TUpdateItem> UpdateItems(UInt32 oldCount, std::vector<Byte> added) {
  std::vector<TUpdateItem> items;
  for (UInt32 i = 0; i < oldCount; ++i) {
    if (i == 1) {
      TUpdateItem renamed = TUpdateItem::Renamed(1, L"renamed.txt");
      renamed.MTime = 133000000000000000ull;
      renamed.PosixAttrib = 0100640;
      items.push_back(renamed);
    } else {
      items.push_back(TUpdateItem::Kept(i));
    }
  }
  items.push_back(TUpdateItem::File(L"added.bin", std::move(added)));
  return items;
}

std::vector<Byte> Pattern(size_t size) {
  std::vector<Byte> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<Byte>(i * 131 + (i >> 9));
  return data;
}

// An update reported as done: the archive reopens verified, with every old entry that
// extracted before extracting to the same bytes, and the new file.
void ExpectUpdateHappened(const std::vector<Byte> &written, const TContent &before,
                          const std::vector<Byte> &added) {
  const TContent after = Intact(written);
  ASSERT_EQ(after.Open, kS_OK);
  EXPECT_EQ(after.ErrorFlags, 0u);
  EXPECT_NE(after.Signature, L"");
  ASSERT_EQ(after.Results.size(), before.Results.size() + 1);
  for (size_t i = 0; i < before.Results.size(); ++i) {
    EXPECT_EQ(after.Results[i], before.Results[i]) << "item " << i;
    EXPECT_EQ(after.Data[i], before.Data[i]) << "item " << i;
  }
  EXPECT_EQ(after.Results.back(), OperationResult::kOK);
  EXPECT_EQ(after.Data.back(), added);
}

void UpdateUnderFaults(const fs::path &tempDir, size_t baseline, const char *name, const std::vector<Byte> &bytes,
                       const std::vector<Byte> &added, HRESULT code) {
  const TContent truth = Intact(bytes);
  ASSERT_EQ(truth.Open, kS_OK) << name;
  const UInt32 count = static_cast<UInt32>(truth.Results.size());
  for (UInt32 k = 1; k < kMaxCalls; ++k) {
    TFaultPlan plan;
    THandlerRun run;
    ASSERT_EQ(run.Open(bytes, plan, L"old.phar"), kS_OK);
    THostRef<IOutArchive> writer;
    ASSERT_EQ(run.Archive->QueryInterface(IOutArchive::iid, writer.OutVoid()), kS_OK);
    auto callback = MakeHost<TFaultUpdateCallback>(UpdateItems(count, added), plan);
    auto out = MakeHost<TFaultOutStream>(plan);
    plan.FailAt = plan.Calls + k;
    plan.Code = code;
    const HRESULT hr = writer->UpdateItems(out.Get(), static_cast<UInt32>(callback->Items.size()),
                                           callback.Get());
    SCOPED_TRACE(std::string(name) + ", " + Describe(plan));
    EXPECT_EQ(TempTraces(tempDir), baseline) << "a temporary file is left";
    const bool goesOn = plan.Failed == "Update GetProperty" &&
                        (plan.FailedProperty == kpidMTime || plan.FailedProperty == kpidPosixAttrib);
    if (!plan.Hit() || goesOn) {
      EXPECT_EQ(hr, kS_OK);
      if (hr == kS_OK) ExpectUpdateHappened(out->Data, truth, added);
      if (!plan.Hit()) return;
      continue;
    }
    EXPECT_EQ(hr, code);
    if (hr == kS_OK) ExpectUpdateHappened(out->Data, truth, added);
  }
  ADD_FAILURE() << "the update never ended";
}

TEST_F(FaultInjection, Update) {
  for (const char *name : kArchives)
    for (HRESULT code : {kDeviceNotReady, kE_ABORT})
      UpdateUnderFaults(TempDir, Baseline, name, Archive(name), Pattern(3000), code);
}

TEST_F(FaultInjection, UpdateThatSpillsToATemporaryFile) {
  if (UnderValgrind()) GTEST_SKIP() << "17 MiB per run is too slow under valgrind";
  // More new data than the 16 MiB the writer keeps in memory.
  UpdateUnderFaults(TempDir, Baseline, "custom_stub.phar", Archive("custom_stub.phar"),
                    Pattern(17u << 20), kDeviceNotReady);
}

// The k-th allocation of the plug-in fails. A failing operator new ends the operation with
// E_OUTOFMEMORY. A failing nothrow allocation is the caller's to handle: the sort that
// writes the plan does without its scratch buffer, and a digest hasher that cannot get its
// hash object cannot hash; the operation then either fails cleanly or happens in full,
// which is checked the same way as after a run with no failure at all: an update reported as
// done must reopen with a verified signature, never one made of zeros by a hasher that had
// no hash object.
class AllocationFailure : public FaultInjection {
 protected:
  // Runs `op` with allocation k failing for k = 1, 2, ...; `op` arms and disarms around the
  // plug-in call and returns its result; `checkSuccess` judges a run that reported success.
  void ForEveryAllocation(const std::function<HRESULT(std::uint64_t k)> &op,
                          const std::function<void()> &checkSuccess) {
    ASSERT_EQ(op(0), kS_OK);
    checkSuccess();
    for (std::uint64_t k = 1; k < 1000000; ++k) {
      const HRESULT hr = op(k);
      const bool hit = TAllocationFaults::Hit(), noThrow = TAllocationFaults::HitNoThrow();
      SCOPED_TRACE("allocation " + std::to_string(k) + (noThrow ? " (nothrow)" : ""));
      EXPECT_EQ(TempTraces(TempDir), Baseline) << "a temporary file is left";
      if (!hit) {
        EXPECT_EQ(hr, kS_OK);
        return;
      }
      if (hr == kS_OK && noThrow)
        checkSuccess();
      else if (noThrow)
        EXPECT_LT(hr, 0);
      else
        EXPECT_EQ(hr, kE_OUTOFMEMORY);
    }
    ADD_FAILURE() << "the operation never ended";
  }
};

// Options are read into texts the handler allocates, and the first call registers the
// names it accepts: running out of memory there is out of memory, not an option the handler
// refuses, and the same options read as before on the next call.
TEST_F(AllocationFailure, SetProperties) {
  if (UnderValgrind()) KAV_SKIP_UNCOUNTED("valgrind supplies its own operator new");
  const wchar_t *names[] = {L"h", L"a", L"m", L"p"};
  const std::wstring texts[] = {L"sha512", L"app.phar", L"Deflate", L"\"644\""};
  PROPVARIANT values[4];
  for (size_t i = 0; i < 4; ++i) {
    values[i] = PROPVARIANT{};
    values[i].vt = VT_BSTR;
    values[i].bstrVal = HostAllocBstr(texts[i]);
  }
  auto set = [&](THandlerRun &run) {
    THostRef<ISetProperties> props;
    EXPECT_EQ(run.Archive->QueryInterface(ISetProperties::iid, props.OutVoid()), kS_OK);
    return props->SetProperties(names, values, 4);
  };
  bool counted = false;
  {
    THandlerRun run;
    TAllocationFaults::Arm(0);
    EXPECT_EQ(set(run), kS_OK);
    TAllocationFaults::Disarm();
    counted = TAllocationFaults::Counted() != 0;
  }
  if (counted) {
    ForEveryAllocation(
        [&](std::uint64_t k) {
          THandlerRun run;
          TAllocationFaults::Arm(k);
          const HRESULT hr = set(run);
          TAllocationFaults::Disarm();
          EXPECT_EQ(set(run), kS_OK) << "the options after running out of memory";
          return hr;
        },
        [] {});
  }
  for (PROPVARIANT &v : values) HostClearValue(v);
  if (!counted)
    KAV_SKIP_UNCOUNTED("the plug-in does not allocate through this program's operator new");
}

TEST_F(AllocationFailure, OpenExtractGetStreamAndUpdate) {
  if (UnderValgrind()) KAV_SKIP_UNCOUNTED("valgrind supplies its own operator new");
  {
    TFaultPlan never;
    THandlerRun run;
    TAllocationFaults::Arm(0);
    const HRESULT hr = run.Open(Archive("custom_stub.phar"), never);
    TAllocationFaults::Disarm();
    ASSERT_EQ(hr, kS_OK);
    if (TAllocationFaults::Counted() == 0)
      KAV_SKIP_UNCOUNTED("the plug-in does not allocate through this program's operator new");
  }
  for (const char *name : {"custom_stub.phar", "empty_dir.phar"}) {
    SCOPED_TRACE(name);
    const std::vector<Byte> &bytes = Archive(name);
    const TContent truth = Intact(bytes);
    ASSERT_EQ(truth.Open, kS_OK);
    const UInt32 count = static_cast<UInt32>(truth.Results.size());

    {
      std::unique_ptr<THandlerRun> run;
      ForEveryAllocation(
          [&](std::uint64_t k) {
            TFaultPlan never;
            run = std::make_unique<THandlerRun>();
            auto stream = MakeHost<TFaultInStream>(bytes, never);
            auto callback = MakeHost<TFaultOpenCallback>(L"x.phar", never);
            const UInt64 maxCheck = 0;
            TAllocationFaults::Arm(k);
            const HRESULT hr = run->Archive->Open(stream.Get(), &maxCheck, callback.Get());
            TAllocationFaults::Disarm();
            return hr;
          },
          [&] {
            // Opened: in full, or with the signature shown as not verified.
            EXPECT_EQ(run->Count(), count);
            if (run->Signature() != truth.Signature) {
              EXPECT_EQ(run->Signature(), L"");
              EXPECT_NE(run->ErrorFlags() & kErrorFlagCrcError, 0u);
            }
          });
    }

    for (int test = 0; test < 2; ++test) {
      THostRef<TFaultExtractCallback> cb;
      ForEveryAllocation(
          [&](std::uint64_t k) {
            TFaultPlan never;
            THandlerRun run;
            EXPECT_EQ(run.Open(bytes, never), kS_OK);
            cb = MakeHost<TFaultExtractCallback>(count, never);
            TAllocationFaults::Arm(k);
            const HRESULT hr = run.Archive->Extract(nullptr, kAll, test, cb.Get());
            TAllocationFaults::Disarm();
            for (UInt32 i = 0; i < count; ++i) {
              if (cb->Results[i] == -1) continue;
              EXPECT_EQ(cb->Results[i], truth.Results[i]) << "item " << i;
              if (!test && cb->Results[i] == OperationResult::kOK)
                EXPECT_EQ(cb->Data[i], truth.Data[i]) << "item " << i;
            }
            return hr;
          },
          [&] { EXPECT_EQ(cb->Results, truth.Results); });
    }

    std::vector<Byte> streamed;
    ForEveryAllocation(
        [&](std::uint64_t k) {
          TFaultPlan never;
          THandlerRun run;
          EXPECT_EQ(run.Open(bytes, never), kS_OK);
          THostRef<IInArchiveGetStream> getStream;
          run.Archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid());
          THostRef<ISequentialInStream> in;
          ISequentialInStream **slot = in.Out();
          TAllocationFaults::Arm(k);
          const HRESULT hr = getStream->GetStream(count - 1, slot);
          TAllocationFaults::Disarm();
          if (hr != kS_OK) EXPECT_FALSE(in);
          streamed.clear();
          Byte chunk[4096];
          for (UInt32 got = 1; in && got != 0;) {
            if (in->Read(chunk, sizeof chunk, &got) != kS_OK) break;
            streamed.insert(streamed.end(), chunk, chunk + got);
          }
          return hr;
        },
        [&] { EXPECT_EQ(streamed, truth.Data[count - 1]); });

    const std::vector<Byte> added = Pattern(3000);
    std::vector<Byte> written;
    ForEveryAllocation(
        [&](std::uint64_t k) {
          TFaultPlan never;
          THandlerRun run;
          EXPECT_EQ(run.Open(bytes, never, L"old.phar"), kS_OK);
          THostRef<IOutArchive> writer;
          run.Archive->QueryInterface(IOutArchive::iid, writer.OutVoid());
          auto callback = MakeHost<TFaultUpdateCallback>(UpdateItems(count, added), never);
          auto out = MakeHost<TFaultOutStream>(never);
          const UInt32 n = static_cast<UInt32>(callback->Items.size());
          TAllocationFaults::Arm(k);
          const HRESULT hr = writer->UpdateItems(out.Get(), n, callback.Get());
          TAllocationFaults::Disarm();
          written = out->Data;
          return hr;
        },
        [&] { ExpectUpdateHappened(written, truth, added); });
  }
}

}  // namespace
}  // namespace testhost
