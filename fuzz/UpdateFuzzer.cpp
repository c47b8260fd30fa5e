// Arbitrary bytes opened as an old archive and updated as `7z u` does: every item kept or
// the stub dropped, one renamed, one file added and perhaps a "_STUB_" file from the host,
// with the signature, permission and time options and the choice of the host's hashers
// taken from the input. Whatever the update writes must reopen with a verified signature,
// keep every entry that extracted intact before, and hold the new files and the right stub.
//
// Input: 5 option bytes, then the old archive.
//   [0] bits 0-2, signature option: 0 none, 1-5 the number 0-4, 6 the text "sha512", 7 the
//       text " Md5 "; bit 3: "tsa", else bit 4: "ts", with [3] and [1] as the time's top and
//       lowest byte
//   [1] permissions option, with bit 0 of [2] as its ninth bit; used when bit 1 of [2] is set
//   [2] bit 2: the host offers its hashers; bits 3-4: 0 keep the old stub, 1 drop it (the
//       old stub stays all the same), 2 drop it and give a host "_STUB_" file, 3 keep it and
//       give a host "_STUB_" file (either file replaces the stub)
//   [3] which item is renamed (modulo the items that stay)
//   [4] how many bytes longer the added file's name is (so the manifest length takes every
//       value) and the form of the host stub's end
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzHost.h"
#include "testhost/HostBstr.h"
#include "testhost/UpdateCallback.h"

using namespace fuzzhost;
using testhost::MakeHost;
using testhost::THostRef;

namespace {

struct TOptionValue {
  std::wstring Name;
  PROPVARIANT Value{};
};

HRESULT SetOptions(IInArchive *archive, const Byte *header) {
  std::vector<TOptionValue> options;
  const Byte signature = header[0] & 7;
  if (signature != 0) {
    TOptionValue o{L"h", {}};
    if (signature <= 5) {
      o.Value.vt = VT_UI4;
      o.Value.ulVal = signature - 1u;
    } else {
      o.Value.vt = VT_BSTR;
      o.Value.bstrVal = testhost::HostAllocBstr(signature == 6 ? L"sha512" : L" Md5 ");
    }
    options.push_back(o);
  }
  if (header[2] & 2) {
    TOptionValue o{L"p", {}};
    o.Value.vt = VT_UI4;
    o.Value.ulVal = header[1] | ((header[2] & 1u) << 8);
    options.push_back(o);
  }
  // Fixed entry times: for new entries, or for every one.
  if (header[0] & 0x18) {
    TOptionValue o{header[0] & 0x08 ? L"tsa" : L"ts", {}};
    o.Value.vt = VT_UI4;
    o.Value.ulVal = static_cast<UInt32>(header[3]) << 24 | header[1];
    options.push_back(o);
  }
  THostRef<ISetProperties> props;
  Check(archive->QueryInterface(ISetProperties::iid, props.OutVoid()) == kS_OK, "ISetProperties");
  std::vector<const wchar_t *> names;
  std::vector<PROPVARIANT> values;
  for (const TOptionValue &o : options) {
    names.push_back(o.Name.c_str());
    values.push_back(o.Value);
  }
  const HRESULT hr = props->SetProperties(names.data(), values.data(),
                                          static_cast<UInt32>(values.size()));
  for (PROPVARIANT &v : values) testhost::HostClearValue(v);
  return hr;
}

struct TContent {
  std::vector<TItemView> Items;
  std::vector<Int32> Results;
  std::vector<std::vector<Byte>> Data;
  std::vector<UInt64> PackSizes;
};

TContent Extracted(IInArchive *archive) {
  TContent c;
  c.Items = ListEverything(archive);
  const UInt32 count = static_cast<UInt32>(c.Items.size());
  auto cb = MakeHost<TExtractRecorder>(count);
  Check(archive->Extract(nullptr, 0xFFFFFFFFu, 0, cb.Get()) == kS_OK, "extract all");
  Check(cb->ResultCount == count, "one result per item");
  c.Results = cb->Results;
  c.Data = std::move(cb->Data);
  for (UInt32 i = 0; i < count; ++i) {
    testhost::THostValue v;
    archive->GetProperty(i, kpidPackSize, v.Ptr());
    c.PackSizes.push_back(v->vt == VT_UI8 ? v->uhVal.QuadPart : ~UInt64{0});
  }
  return c;
}

std::string HostStub(Byte shape) {
  static const char *const kEnds[] = {"", " ?>", " ?>\n", "\r\n"};
  return "<?php echo 'fuzz';" + std::string(shape % 61, ' ') + "__HALT_COMPILER();" + kEnds[shape >> 6];
}

bool EndsWith(const std::vector<Byte> &bytes, const std::string &end) {
  return bytes.size() >= end.size() &&
         std::equal(end.begin(), end.end(), bytes.end() - static_cast<std::ptrdiff_t>(end.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  constexpr size_t kHeader = 5;
  if (size < kHeader || size > kMaxInput) return -1;
  // The test host's hashers other than CRC-32 give a fixed pattern, so the archive is read
  // back through the same catalogue that wrote it.
  const bool hostHashers = (data[2] & 4) != 0;
  THostRef<IInArchive> archive = NewHandler(hostHashers);
  auto old = MakeHost<testhost::TMemoryInStream>(std::vector<Byte>(data + kHeader, data + size));
  const HRESULT opened = Open(archive.Get(), old.Get(), L"old.phar");
  Check(opened == kS_OK || opened == kS_FALSE, "open result", opened);
  if (opened != kS_OK) return 0;
  if (SetOptions(archive.Get(), data) != kS_OK) return 0;

  const TContent before = Extracted(archive.Get());
  const UInt32 count = static_cast<UInt32>(before.Items.size());
  const UInt32 stubMode = (data[2] >> 3) & 3;
  const bool dropStub = stubMode == 1 || stubMode == 2;
  const bool hostStubFile = stubMode >= 2;
  constexpr UInt32 kNone = 0xFFFFFFFFu;
  const UInt32 first = dropStub ? 1 : 0;
  const UInt32 renamed = count > first ? first + data[3] % (count - first) : kNone;

  std::vector<testhost::TUpdateItem> items;
  for (UInt32 i = first; i < count; ++i)
    items.push_back(i == renamed ? testhost::TUpdateItem::Renamed(i, L"renamed.txt")
                                 : testhost::TUpdateItem::Kept(i));
  const std::vector<Byte> added(data + size - std::min<size_t>(size - kHeader, 40), data + size);
  const std::wstring addedName = L"added" + std::wstring(data[4], L'x') + L".txt";
  items.push_back(testhost::TUpdateItem::File(addedName, added));
  const std::string hostStub = HostStub(data[4]);
  if (hostStubFile)
    items.push_back(testhost::TUpdateItem::File(L"_STUB_", std::vector<Byte>(hostStub.begin(), hostStub.end())));

  THostRef<IOutArchive> writer;
  Check(archive->QueryInterface(IOutArchive::iid, writer.OutVoid()) == kS_OK, "IOutArchive");
  auto callback = MakeHost<testhost::TUpdateCallback>(items);
  auto out = MakeHost<testhost::TMemoryOutStream>();
  const HRESULT updated = writer->UpdateItems(out.Get(), static_cast<UInt32>(items.size()),
                                              callback.Get());
  if (updated == kS_FALSE) Check(out->Data.empty(), "a refused update wrote bytes");
  if (updated != kS_OK) return 0;

  THostRef<IInArchive> reader = NewHandler(hostHashers);
  auto written = MakeHost<testhost::TMemoryInStream>(out->Data);
  Check(Open(reader.Get(), written.Get(), L"new.phar") == kS_OK, "the update does not reopen");
  Check(ArchiveErrorFlags(reader.Get()) == 0, "the update reopens with errors",
        ArchiveErrorFlags(reader.Get()));
  Check(!ArchiveText(reader.Get(), kpidUserDefined + 1).empty(), "no verified signature");
  const TContent after = Extracted(reader.Get());
  ReadEverything(reader.Get(), after.Items);

  // The stub and the entries, one of them renamed, and the added file: the host's "_STUB_"
  // file replaces the stub, and an old entry of that name is an entry like any other.
  const UInt32 expected = count + 1;
  Check(after.Items.size() == expected, "item count after the update", after.Items.size(), expected);
  for (UInt32 i = first; i < count; ++i) {
    // The stub is judged below.
    if (i == renamed || i == 0) continue;
    Check(after.Items[i].Path == before.Items[i].Path, "kept entry renamed", i);
    if (before.Results[i] != OperationResult::kOK || before.Items[i].IsDir ||
        before.PackSizes[i] != before.Items[i].Size)
      continue;
    Check(after.Results[i] == OperationResult::kOK, "kept entry damaged", i, after.Results[i]);
    Check(after.Data[i] == before.Data[i], "kept entry changed", i);
  }
  if (renamed != kNone)
    // The stub keeps its place and its name whatever the host calls it.
    Check(after.Items[renamed].Path == (renamed == 0 ? before.Items[0].Path : L"renamed.txt"),
          "rename lost");
  Check(after.Items[count].Path == addedName, "added file lost");
  Check(after.Results[count] == OperationResult::kOK && after.Data[count] == added,
        "added file damaged");

  const std::string terminator = "__HALT_COMPILER(); ?>\r\n";
  if (hostStubFile) {
    const std::string expectedStub = hostStub.substr(0, hostStub.find("__HALT")) + terminator;
    Check(after.Data[0] == std::vector<Byte>(expectedStub.begin(), expectedStub.end()), "host stub");
  } else {
    // Deleted or kept, the old stub stays.
    Check(after.Data[0] == before.Data[0], "old stub changed");
  }
  return 0;
}
