// Damage to PHP's reference archives at every place that matters: cut short at every offset,
// every byte of the stub's end, the manifest and the signature trailer changed two ways, and a
// sample of the stub and the entry data. Whatever the damage, every call of a listing, testing
// and extracting host ends with a clean answer, and no entry is reported OK unless it came out
// exactly as the intact archive holds it.
//
// The stub has no checksum of its own (the archive's signature covers it), so item 0 may be
// reported OK with changed bytes; every other item must not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/LoadedPlugin.h"
#include "support/ReferenceArchives.h"
#include "testhost/ExtractCallback.h"
#include "testhost/FaultHost.h"
#include "testhost/HostBstr.h"
#include "testhost/PharBuilder.h"

namespace testhost {
namespace {

constexpr UInt32 kAll = 0xFFFFFFFFu;

struct TContent {
  HRESULT Open = kE_FAIL;
  std::vector<bool> IsDir;
  std::vector<Int32> Results;
  std::vector<std::vector<Byte>> Data;
  UInt32 StubLength = 0;
};

class TSweepRun {
 public:
  explicit TSweepRun(const std::vector<Byte> &bytes) {
    LoadedPlugin().CreateObject(&kPharClassId, &IInArchive::iid, Archive.OutVoid());
    Stream = MakeHost<TFaultInStream>(bytes, Plan);
  }
  ~TSweepRun() {
    if (Archive) Archive->Close();
  }

  // Empty when every answer was clean; otherwise what was wrong.
  std::string Run(TContent &c) {
    if (!Archive) return "no handler";
    auto callback = MakeHost<TFaultOpenCallback>(L"x.phar", Plan);
    const UInt64 maxCheck = 0;
    c.Open = Archive->Open(Stream.Get(), &maxCheck, callback.Get());
    if (c.Open == kS_FALSE) return {};
    if (c.Open != kS_OK) return "Open returned " + std::to_string(c.Open);

    UInt32 count = 0;
    if (Archive->GetNumberOfItems(&count) != kS_OK || count == 0) return "no items";
    if (std::string why = ListAll(count); !why.empty()) return why;

    c.IsDir.assign(count, false);
    for (UInt32 i = 0; i < count; ++i) {
      THostValue v;
      Archive->GetProperty(i, kpidIsDir, v.Ptr());
      c.IsDir[i] = v->vt == VT_BOOL && v->boolVal == VARIANT_TRUE;
    }
    {
      THostValue v;
      Archive->GetProperty(0, kpidSize, v.Ptr());
      c.StubLength = v->vt == VT_UI8 ? static_cast<UInt32>(v->uhVal.QuadPart) : 0;
    }

    auto tested = MakeHost<TFaultExtractCallback>(count, Plan);
    if (HRESULT hr = Archive->Extract(nullptr, kAll, 1, tested.Get()); hr != kS_OK)
      return "test returned " + std::to_string(hr);
    std::vector<UInt32> all(count);
    for (UInt32 i = 0; i < count; ++i) all[i] = i;
    auto extracted = MakeHost<TFaultExtractCallback>(count, Plan);
    if (HRESULT hr = Archive->Extract(all.data(), count, 0, extracted.Get()); hr != kS_OK)
      return "extract returned " + std::to_string(hr);
    c.Results = extracted->Results;
    c.Data = extracted->Data;
    for (UInt32 i = 0; i < count; ++i) {
      if (!KnownOperationResult(c.Results[i])) return "item " + std::to_string(i) + " result " + std::to_string(c.Results[i]);
      if (tested->Results[i] != c.Results[i]) return "test and extract differ for item " + std::to_string(i);
    }
    return StreamsAgree(c);
  }

 private:
  std::string ListAll(UInt32 count) {
    UInt32 props = 0, arcProps = 0;
    Archive->GetNumberOfProperties(&props);
    Archive->GetNumberOfArchiveProperties(&arcProps);
    for (UInt32 p = 0; p < arcProps; ++p) {
      BSTR name = nullptr;
      PROPID id = 0;
      VARTYPE type = 0;
      Archive->GetArchivePropertyInfo(p, &name, &id, &type);
      HostFreeBstr(name);
      THostValue v;
      if (Archive->GetArchiveProperty(id, v.Ptr()) != kS_OK) return "archive property failed";
      if (v->vt != VT_EMPTY && v->vt != type) return "archive property of the wrong type";
    }
    for (UInt32 p = 0; p < props; ++p) {
      BSTR name = nullptr;
      PROPID id = 0;
      VARTYPE type = 0;
      Archive->GetPropertyInfo(p, &name, &id, &type);
      HostFreeBstr(name);
      for (UInt32 i = 0; i < count; ++i) {
        THostValue v;
        if (Archive->GetProperty(i, id, v.Ptr()) != kS_OK) return "item property failed";
        if (v->vt != VT_EMPTY && v->vt != type) return "item property of the wrong type";
        if (v->vt == VT_BSTR) HostBstrText(v->bstrVal);
      }
    }
    return {};
  }

  std::string StreamsAgree(const TContent &c) {
    THostRef<IInArchiveGetStream> getStream;
    Archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid());
    if (!getStream) return "no IInArchiveGetStream";
    for (UInt32 i = 0; i < c.Results.size(); ++i) {
      THostRef<ISequentialInStream> in;
      const HRESULT hr = getStream->GetStream(i, in.Out());
      if (hr != kS_OK && hr != kS_FALSE) return "GetStream returned " + std::to_string(hr);
      if ((hr == kS_OK) != static_cast<bool>(in)) return "GetStream result and stream disagree";
      if (c.Results[i] != OperationResult::kOK || c.IsDir[i]) continue;
      std::vector<Byte> bytes;
      if (in) {
        Byte chunk[4096];
        for (UInt32 got = 1; got != 0;) {
          if (in->Read(chunk, sizeof chunk, &got) != kS_OK) return "item stream read failed";
          bytes.insert(bytes.end(), chunk, chunk + got);
        }
      }
      if (bytes != c.Data[i]) return "stream of item " + std::to_string(i) + " differs from its extraction";
    }
    return {};
  }

  TFaultPlan Plan;  // never fails: the damage is in the bytes
  THostRef<IInArchive> Archive;
  THostRef<TFaultInStream> Stream;
};

struct TVariant {
  std::string What;
  std::vector<Byte> Bytes;
};

// Every variant of the sweep, handed to `use` one at a time.
void ForEachVariant(const std::vector<Byte> &good, UInt32 stubLength,
                    const std::function<void(const TVariant &)> &use) {
  const size_t n = good.size();
  const size_t dataStart = std::min(n, size_t{stubLength} + 4 + U32At(good, stubLength));
  // The stub's last bytes decide where it ends; before them a sample is enough.
  const size_t stubEnd = stubLength > 32 ? stubLength - 32 : 0;
  const size_t tail = std::min<size_t>(n - dataStart, 72);
  auto sampled = [&](size_t at, size_t step) { return at % step == 0; };
  auto dense = [&](size_t at) {
    return at >= stubEnd && (at < dataStart || at >= n - tail);
  };

  TVariant v;
  for (size_t cut = 0; cut < n; ++cut) {
    if (n > 2048 && cut < stubEnd && !sampled(cut, 61)) continue;
    v.What = "cut at " + std::to_string(cut);
    v.Bytes.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    use(v);
  }
  for (size_t at = 0; at < n; ++at) {
    if (!dense(at) && !sampled(at, at < stubEnd ? 151 : 23)) continue;
    for (int how = 0; how < 2; ++how) {
      v.Bytes = good;
      v.Bytes[at] = how == 0 ? static_cast<Byte>(good[at] ^ 0xFF) : static_cast<Byte>(good[at] + 1);
      v.What = "byte " + std::to_string(at) + (how == 0 ? " inverted" : " plus one");
      use(v);
    }
  }
}

// Too big to sweep in a test run; the fuzz targets cover what they add.
bool Swept(const std::string &name) { return name != "large.phar" && name != "many_entries.phar"; }

TEST(CorruptionSweep, ReferenceArchivesDamagedAnywhereGiveCleanAnswersAndNoWrongOk) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  const auto &archives = ReferenceArchives();
  if (archives.empty()) {
    if (ReferenceArchivesRequired()) FAIL() << ReferenceArchivesWhy();
    GTEST_SKIP() << ReferenceArchivesWhy();
  }
  // Under valgrind and Wine a sample of the variants; natively all of them.
  const size_t every = UnderValgrind() ? 37 : UnderWine() ? 13 : 1;
  size_t swept = 0, opened = 0, compared = 0;
  for (const auto &[name, good] : archives) {
    if (!Swept(name)) continue;
    SCOPED_TRACE(name);
    TContent truth;
    {
      TSweepRun intact(good);
      ASSERT_EQ(intact.Run(truth), "");
      ASSERT_EQ(truth.Open, kS_OK);
    }
    int failures = 0;
    size_t index = 0;
    ForEachVariant(good, truth.StubLength, [&](const TVariant &v) {
      if (failures >= 5 || index++ % every != 0) return;
      ++swept;
      TContent c;
      TSweepRun run(v.Bytes);
      std::string why = run.Run(c);
      opened += c.Open == kS_OK;
      for (size_t i = 1; why.empty() && i < c.Results.size(); ++i) {
        if (c.Results[i] != OperationResult::kOK || c.IsDir[i]) continue;
        ++compared;
        if (i >= truth.Results.size() || truth.Results[i] != OperationResult::kOK ||
            c.Data[i] != truth.Data[i])
          why = "item " + std::to_string(i) + " reported OK with other bytes than the intact archive's";
      }
      if (!why.empty()) {
        ++failures;
        ADD_FAILURE() << v.What << ": " << why;
      }
    });
  }
  EXPECT_GT(swept, 0u);
  RecordProperty("variants", static_cast<int>(swept));
  RecordProperty("opened", static_cast<int>(opened));
  RecordProperty("entries_ok", static_cast<int>(compared));
}

}  // namespace
}  // namespace testhost
