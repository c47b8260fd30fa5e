// The host's side of the fuzz targets: a handler made through the exported functions, and
// everything a host does with an opened archive, with the checks that must hold whatever the
// bytes were. A check that fails aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testhost/HostObject.h"
#include "testhost/MemoryStreams.h"
#include "interfaces/Host.h"

KAV_EXPORT HRESULT KAV_STDCALL CreateObject(const GUID *classId, const GUID *iid, void **out);
KAV_EXPORT HRESULT KAV_STDCALL SetCodecs(ICompressCodecsInfo *info);

namespace fuzzhost {

// The format's class identifier, {396FD0AF-92D5-47DB-B371-693C15FBC9CB}.
inline constexpr GUID kPharClassId{
    0x396FD0AF, 0x92D5, 0x47DB, {0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB}};

// Inputs beyond this are not archives the targets learn anything from.
inline constexpr size_t kMaxInput = 4u << 20;

[[noreturn]] void Fail(const char *what, long long a = 0, long long b = 0);
inline void Check(bool ok, const char *what, long long a = 0, long long b = 0) {
  if (!ok) Fail(what, a, b);
}

// A handler; with `hostHashers` it is given the test host's catalogue of hashers, with
// `hostDecoders` the test host's Deflate and BZip2 coders (zlib and libbzip2).
testhost::THostRef<IInArchive> NewHandler(bool hostHashers = false, bool hostDecoders = false);

// Open as the host does, under a file name; the stream stays with the caller. With `key`,
// the host's volume callback offers it as the file "<name>.pubkey" beside the archive.
HRESULT Open(IInArchive *archive, testhost::TMemoryInStream *stream, const std::wstring &name,
             const std::vector<Byte> *key = nullptr);

// An input that ends in [key][u32 key length]["PKEY"] is an archive with the key file beside
// it; any other input is an archive alone.
struct TArchiveAndKey {
  std::vector<Byte> Archive;
  std::vector<Byte> Key;
  bool HasKey = false;
};
TArchiveAndKey SplitKey(const Byte *data, size_t size);

struct TItemView {
  std::wstring Path;
  bool HasSize = false, HasCrc = false, IsDir = false;
  // Stored (its method "Store"), and its packed size as listed.
  bool Stored = false;
  UInt64 Size = 0, PackSize = 0;
  UInt32 Crc = 0;
};

// Every listed property of every item and of the archive, checked against the declared types.
std::vector<TItemView> ListEverything(IInArchive *archive);

// An extract callback that keeps what each item got, at a constant cost per call however
// many items an archive has.
class TExtractRecorder : public testhost::THostObject<IArchiveExtractCallback> {
 public:
  explicit TExtractRecorder(UInt32 count) : Results(count, -1), Data(count) {}
  HRESULT KAV_STDCALL SetTotal(UInt64) override { return kS_OK; }
  HRESULT KAV_STDCALL SetCompleted(const UInt64 *) override { return kS_OK; }
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) override;
  HRESULT KAV_STDCALL PrepareOperation(Int32) override { return kS_OK; }
  HRESULT KAV_STDCALL SetOperationResult(Int32 result) override;

  std::vector<Int32> Results;  // -1 for an item that got none
  std::vector<std::vector<Byte>> Data;
  UInt32 ResultCount = 0;

 private:
  testhost::THostRef<testhost::TMemoryOutStream> Current;
  UInt32 CurrentIndex = 0;
};

// Tests and extracts every item, asks for every item's stream, and checks that an item
// reported OK came out with its listed size and CRC and that its stream holds the same bytes.
void ReadEverything(IInArchive *archive, const std::vector<TItemView> &items);

// The archive property as text, empty when absent.
std::wstring ArchiveText(IInArchive *archive, PROPID id);
UInt32 ArchiveErrorFlags(IInArchive *archive);

}  // namespace fuzzhost
