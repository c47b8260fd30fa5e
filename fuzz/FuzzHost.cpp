/*
 * Drives an archive handler through the host's interfaces and aborts on the first answer that
 * breaks a rule. The expected order is NewHandler, Open, ListEverything, then ReadEverything on
 * the same open archive, because the item views made by the listing are the sizes and CRCs that
 * extraction is held to. ReadEverything passes TExtractRecorder objects to the handler, which
 * calls back into them item by item, and then compares what they kept with the item streams. Calls
 * whose answer may vary are made too, with their result ignored, so that they at least run over
 * the input.
 */
#include "FuzzHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testhost/CodecCatalogue.h"
#include "testhost/ExtractCallback.h"
#include "testhost/HostBstr.h"
#include "testhost/OpenCallback.h"

namespace fuzzhost {

using testhost::MakeHost;
using testhost::THostRef;
using testhost::THostValue;

void Fail(const char *what, long long a, long long b) {
  std::fprintf(stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

// With both flags off the handler gets no catalogue at all, which is a different case from a
// catalogue with empty lists. With one flag on, the other list is passed empty.
THostRef<IInArchive> NewHandler(bool hostHashers, bool hostDecoders) {
  THostRef<IInArchive> archive;
  const HRESULT hr = CreateObject(&kPharClassId, &IInArchive::iid, archive.OutVoid());
  Check(hr == kS_OK && archive, "CreateObject", hr);
  if (hostHashers || hostDecoders) {
    THostRef<ISetCompressCodecsInfo> codecs;
    Check(archive->QueryInterface(ISetCompressCodecsInfo::iid, codecs.OutVoid()) == kS_OK,
          "ISetCompressCodecsInfo");
    using testhost::TCodecCatalogue;
    auto catalogue = MakeHost<TCodecCatalogue>(
        hostHashers ? TCodecCatalogue::HostHashers() : std::vector<testhost::TListedHasher>{}, true,
        hostDecoders ? TCodecCatalogue::HostMethods() : std::vector<testhost::TListedMethod>{});
    Check(codecs->SetCompressCodecsInfo(catalogue.Get()) == kS_OK, "SetCompressCodecsInfo");
  }
  return archive;
}

// A null `key` offers no neighbour, while a key that is present but empty is still offered as an
// empty file.
HRESULT Open(IInArchive *archive, testhost::TMemoryInStream *stream, const std::wstring &name,
             const std::vector<Byte> *key) {
  auto callback = MakeHost<testhost::TOpenCallback>(name);
  if (key != nullptr) callback->AddNeighbour(name + L".pubkey", *key);
  const UInt64 maxCheck = 0;
  return archive->Open(stream, &maxCheck, callback.Get());
}

// The trailer is read from the end. For 20 bytes ending in length 5 and the mark, the archive is
// the first 20 - 8 - 5 = 7 bytes, the key the next 5, and the last 8 are dropped. A length of 0
// still sets HasKey, with an empty key.
TArchiveAndKey SplitKey(const Byte *data, size_t size) {
  TArchiveAndKey split;
  static constexpr char kMark[] = {'P', 'K', 'E', 'Y'};
  if (size >= 8 && std::memcmp(data + size - 4, kMark, 4) == 0) {
    const Byte *n = data + size - 8;
    // The top byte is widened before its shift: as an int, 0x80 or more shifted by 24 would reach
    // the sign bit and could spread into the upper half of a 64-bit size_t.
    const size_t length = n[0] | n[1] << 8 | n[2] << 16 | static_cast<size_t>(n[3]) << 24;
    // Keeps size - 8 - length from wrapping below zero. A length that is too large makes the whole
    // input, trailer included, the archive.
    if (length <= size - 8) {
      split.HasKey = true;
      split.Archive.assign(data, data + (size - 8 - length));
      split.Key.assign(data + (size - 8 - length), data + (size - 8));
      return split;
    }
  }
  split.Archive.assign(data, data + size);
  return split;
}

namespace {

// A value the handler gave: empty, or of the type its table declares.
void CheckType(const PROPVARIANT &v, VARTYPE declared, const char *what) {
  Check(v.vt == VT_EMPTY || v.vt == declared, what, v.vt, declared);
  if (v.vt == VT_BSTR) {
    Check(v.bstrVal != nullptr, "null BSTR");
    // Reading the whole text lets the sanitizer see a string that is not what it claims.
    (void)testhost::HostBstrText(v.bstrVal);
  }
  // VARIANT_TRUE is -1, so a handler that stores 1 for true fails here.
  if (v.vt == VT_BOOL) Check(v.boolVal == VARIANT_TRUE || v.boolVal == VARIANT_FALSE, "bool value");
}

struct TPropInfo {
  PROPID Id;
  VARTYPE Type;
};

// Asks for the count, then for each index, and returns the declared types in table order for
// CheckType to use later.
template <class Count, class Info>
std::vector<TPropInfo> PropertyList(Count count, Info info) {
  UInt32 n = 0;
  Check(count(&n) == kS_OK, "property count");
  std::vector<TPropInfo> list;
  // Runs one index past the end: with a count of 3 it asks for 0 to 3 and keeps three. The extra
  // answer may be any result, but a name it returns is still read and freed.
  for (UInt32 i = 0; i <= n; ++i) {
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE type = VT_EMPTY;
    const HRESULT hr = info(i, &name, &id, &type);
    if (name != nullptr) (void)testhost::HostBstrText(name);
    testhost::HostFreeBstr(name);
    if (i < n) {
      Check(hr == kS_OK, "property info", i);
      list.push_back({id, type});
    }
  }
  return list;
}

}  // namespace

std::vector<TItemView> ListEverything(IInArchive *archive) {
  const std::vector<TPropInfo> itemProps = PropertyList(
      [&](UInt32 *n) { return archive->GetNumberOfProperties(n); },
      [&](UInt32 i, BSTR *name, PROPID *id, VARTYPE *type) {
        return archive->GetPropertyInfo(i, name, id, type);
      });
  const std::vector<TPropInfo> archiveProps = PropertyList(
      [&](UInt32 *n) { return archive->GetNumberOfArchiveProperties(n); },
      [&](UInt32 i, BSTR *name, PROPID *id, VARTYPE *type) {
        return archive->GetArchivePropertyInfo(i, name, id, type);
      });

  for (const TPropInfo &p : archiveProps) {
    THostValue v;
    Check(archive->GetArchiveProperty(p.Id, v.Ptr()) == kS_OK, "archive property", p.Id);
    CheckType(*v, p.Type, "archive property type");
  }
  for (PROPID id : {kpidErrorFlags, kpidWarningFlags}) {
    THostValue v;
    Check(archive->GetArchiveProperty(id, v.Ptr()) == kS_OK, "archive flags");
    CheckType(*v, VT_UI4, "archive flags type");
  }
  {
    // Answered without being listed: the host shows it of its own accord.
    THostValue v;
    Check(archive->GetArchiveProperty(kpidPhySize, v.Ptr()) == kS_OK, "physical size");
    CheckType(*v, VT_UI8, "physical size type");
  }
  // Any answer will do for these, so neither result nor type is checked.
  for (PROPID id : {kpidError, kpidErrorType, kpidWarning, kpidIsAltStream, kpidNoProperty}) {
    THostValue v;
    archive->GetArchiveProperty(id, v.Ptr());
  }

  UInt32 count = 0;
  Check(archive->GetNumberOfItems(&count) == kS_OK, "item count");
  // This interface is optional: the result is ignored and `raw` is tested before use.
  THostRef<IArchiveGetRawProps> raw;
  archive->QueryInterface(IArchiveGetRawProps::iid, raw.OutVoid());
  std::vector<TItemView> items(count);
  for (UInt32 i = 0; i <= count; ++i) {
    for (const TPropInfo &p : itemProps) {
      THostValue v;
      const HRESULT hr = archive->GetProperty(i, p.Id, v.Ptr());
      // The index one past the last item is asked for too, but `items` has no element for it, so
      // nothing may be stored.
      if (i == count) continue;
      Check(hr == kS_OK, "item property", i, p.Id);
      CheckType(*v, p.Type, "item property type");
      if (p.Id == kpidPath && v->vt == VT_BSTR) items[i].Path = testhost::HostBstrText(v->bstrVal);
      // HasSize tells an item listed with size 0 from one with no size, which ReadEverything does
      // not accept for a file reported OK.
      if (p.Id == kpidSize && v->vt == VT_UI8) {
        items[i].HasSize = true;
        items[i].Size = v->uhVal.QuadPart;
      }
      if (p.Id == kpidPackSize && v->vt == VT_UI8) items[i].PackSize = v->uhVal.QuadPart;
      if (p.Id == kpidMethod && v->vt == VT_BSTR)
        items[i].Stored = testhost::HostBstrText(v->bstrVal).rfind(L"Store", 0) == 0;
      if (p.Id == kpidCRC && v->vt == VT_UI4) {
        items[i].HasCrc = true;
        items[i].Crc = v->ulVal;
      }
    }
    {
      THostValue v;
      const HRESULT hr = archive->GetProperty(i, kpidIsDir, v.Ptr());
      if (i < count) {
        Check(hr == kS_OK, "is-dir property", i);
        CheckType(*v, VT_BOOL, "is-dir type");
        items[i].IsDir = v->vt == VT_BOOL && v->boolVal == VARIANT_TRUE;
      }
    }
    for (PROPID id : {PROPID{kpidName}, PROPID{kpidIsAltStream}, PROPID{kpidReadOnly}, PROPID{kpidUnpackVer}, PROPID{kpidUserDefined + 2}}) {
      THostValue v;
      archive->GetProperty(i, id, v.Ptr());
    }
    if (raw) {
      UInt32 parent = 0, parentType = 0;
      raw->GetParent(i, &parent, &parentType);
    }
  }
  return items;
}

namespace {

constexpr UInt32 kAll = 0xFFFFFFFFu;

std::vector<Byte> ReadAll(ISequentialInStream *in) {
  std::vector<Byte> out;
  Byte chunk[65536];
  for (;;) {
    UInt32 got = 0;
    Check(in->Read(chunk, sizeof chunk, &got) == kS_OK, "item stream read");
    // Must come before the insert, which would otherwise read beyond `chunk`.
    Check(got <= sizeof chunk, "item stream over-report", got);
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

}  // namespace

// Opens an item's turn: the index is kept for SetOperationResult, which is not told it. In any
// mode but extract the handler gets S_OK and a null stream, so a test run leaves Data empty.
HRESULT TExtractRecorder::GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) {
  Check(out != nullptr, "GetStream without an out location");
  *out = nullptr;
  Check(index < Results.size(), "GetStream for an item not asked for", index);
  CurrentIndex = index;
  Current.Reset();
  if (askMode != AskMode::kExtract) return kS_OK;
  Current = MakeHost<testhost::TMemoryOutStream>();
  // The second reference belongs to the handler, which releases it; Current keeps its own so that
  // the bytes can be collected afterwards.
  Current->AddRef();
  *out = Current.Get();
  return kS_OK;
}

// Files the result under the index of the last GetStream. ResultCount counts calls, so a repeated
// result shows up even though it overwrites the earlier one.
HRESULT TExtractRecorder::SetOperationResult(Int32 result) {
  Results[CurrentIndex] = result;
  if (Current) Data[CurrentIndex] = std::move(Current->Data);
  Current.Reset();
  ++ResultCount;
  return kS_OK;
}

void ReadEverything(IInArchive *archive, const std::vector<TItemView> &items) {
  const UInt32 count = static_cast<UInt32>(items.size());

  auto tested = MakeHost<TExtractRecorder>(count);
  // Tests everything through the null list and kAll, while the extraction below names each index,
  // so both ways of asking are covered.
  Check(archive->Extract(nullptr, kAll, 1, tested.Get()) == kS_OK, "test all");
  const std::vector<Int32> &testResults = tested->Results;
  Check(tested->ResultCount == count, "one test result per item", tested->ResultCount, count);

  std::vector<UInt32> all(count);
  for (UInt32 i = 0; i < count; ++i) all[i] = i;
  auto extracted = MakeHost<TExtractRecorder>(count);
  Check(archive->Extract(all.data(), count, 0, extracted.Get()) == kS_OK, "extract all");
  const std::vector<Int32> &results = extracted->Results;
  Check(extracted->ResultCount == count, "one result per item", extracted->ResultCount, count);

  THostRef<IInArchiveGetStream> getStream;
  Check(archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()) == kS_OK,
        "IInArchiveGetStream");

  for (UInt32 i = 0; i < count; ++i) {
    const TItemView &item = items[i];
    Check(testhost::KnownOperationResult(results[i]), "operation result", i, results[i]);
    // Compared before failed items are skipped, so a test must also report the same failure as an
    // extraction.
    Check(results[i] == testResults[i], "test and extract agree", results[i], testResults[i]);
    const std::vector<Byte> &written = extracted->Data[i];
    if (results[i] != OperationResult::kOK) continue;
    if (item.IsDir) {
      Check(written.empty(), "directory with data", i);
      continue;
    }
    // OK promises the listed bytes: the right count, and for an entry the right CRC.
    Check(item.HasSize && written.size() == item.Size, "OK with the wrong size", written.size(),
          static_cast<long long>(item.Size));
    // Item 0 is held to its size alone; the CRC rule starts at item 1.
    if (i != 0)
      Check(item.HasCrc && testhost::Crc32(written.data(), written.size()) == item.Crc,
            "OK with the wrong CRC", i);

    THostRef<ISequentialInStream> in;
    const HRESULT hr = getStream->GetStream(i, in.Out());
    // An item without bytes must be declined with S_FALSE, not given an empty stream.
    if (written.empty()) {
      Check(hr == kS_FALSE && !in, "stream of an empty item", hr);
      continue;
    }
    Check(hr == kS_OK && in, "stream of an item that extracts", hr);
    Check(ReadAll(in.Get()) == written, "stream and extraction differ", i);
  }
  // Covers what the loop above skipped, such as directories and items that failed, and one index
  // past the end. A stream that is handed out must read to its end without an error, even for a
  // failed item.
  for (UInt32 i = 0; i <= count; ++i) {
    THostRef<ISequentialInStream> in;
    const HRESULT hr = getStream->GetStream(i, in.Out());
    Check(hr == kS_OK || hr == kS_FALSE, "item stream result", hr);
    Check((hr == kS_OK) == static_cast<bool>(in), "stream result and stream agree", hr);
    if (in) (void)ReadAll(in.Get());
  }
}

std::wstring ArchiveText(IInArchive *archive, PROPID id) {
  THostValue v;
  archive->GetArchiveProperty(id, v.Ptr());
  return v->vt == VT_BSTR ? testhost::HostBstrText(v->bstrVal) : std::wstring();
}

// All bits set means the flags are absent or of another type, which keeps that apart from 0, no
// error.
UInt32 ArchiveErrorFlags(IInArchive *archive) {
  THostValue v;
  archive->GetArchiveProperty(kpidErrorFlags, v.Ptr());
  return v->vt == VT_UI4 ? v->ulVal : 0xFFFFFFFFu;
}

}  // namespace fuzzhost
