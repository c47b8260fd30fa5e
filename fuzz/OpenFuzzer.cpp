// Arbitrary bytes opened as "x.phar" through the exported functions, then everything a
// listing, testing and extracting host asks: every property of every item and of the
// archive, a test and an extraction of every item, and every item's stream. The handler has
// the host's Deflate and BZip2 decoders, so compressed entries are decoded too. An input that
// ends in a key (SplitKey) has it beside the archive as "x.phar.pubkey". The same bytes
// opened under a name without ".phar", where only their content decides, must open only
// where "x.phar" does, with the same items. Read again as standard input (OpenSeq over a
// stream that neither seeks nor tells its size and gives short reads), an archive that opened
// as "x.phar" without an error or a key beside it must extract every item alike, with the
// same result and bytes; any other input only must not crash, hang or leak.
#include <cstdint>

#include "FuzzHost.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > kMaxInput) return -1;
  testhost::THostRef<IInArchive> archive = NewHandler(false, true);
  TArchiveAndKey input = SplitKey(data, size);
  const std::vector<Byte> bytes = input.Archive;
  auto stream = testhost::MakeHost<testhost::TMemoryInStream>(std::move(input.Archive));
  const HRESULT hr = Open(archive.Get(), stream.Get(), L"x.phar", input.HasKey ? &input.Key : nullptr);
  Check(hr == kS_OK || hr == kS_FALSE, "open result", hr);
  std::vector<TItemView> items;
  if (hr == kS_OK) {
    items = ListEverything(archive.Get());
    Check(!items.empty(), "an opened archive lists at least its stub");
    ReadEverything(archive.Get(), items);
  } else {
    UInt32 count = 1;
    Check(archive->GetNumberOfItems(&count) == kS_OK && count == 0, "failed open left items");
  }
  UInt32 namedCount = 0;
  if (hr == kS_OK) Check(archive->GetNumberOfItems(&namedCount) == kS_OK, "count");
  const bool clean = hr == kS_OK && !input.HasKey && ArchiveErrorFlags(archive.Get()) == 0;
  testhost::THostRef<TExtractRecorder> fromFile;
  if (clean) {
    fromFile = testhost::MakeHost<TExtractRecorder>(namedCount);
    Check(archive->Extract(nullptr, 0xFFFFFFFFu, 0, fromFile.Get()) == kS_OK, "extract all");
  }
  Check(archive->Close() == kS_OK, "close");

  testhost::THostRef<IInArchive> sequential = NewHandler(false, true);
  auto piped = testhost::MakeHost<testhost::TMemoryInStream>(bytes, false);
  piped->OfferSeek = false;
  piped->Faults.MaxPerCall = 1 + static_cast<UInt32>(size % 4099);
  testhost::THostRef<IArchiveOpenSeq> openSeq;
  Check(sequential->QueryInterface(IArchiveOpenSeq::iid, openSeq.OutVoid()) == kS_OK, "OpenSeq");
  const HRESULT seqResult = openSeq->OpenSeq(piped.Get());
  Check(seqResult == kS_OK || seqResult == kS_FALSE, "sequential open result", seqResult);
  Check(!clean || seqResult == kS_OK, "opened as a file but not from a stream", seqResult);
  if (seqResult == kS_OK) {
    UInt32 count = 0;
    Check(sequential->GetNumberOfItems(&count) == kS_OK, "count");
    auto fromStream = testhost::MakeHost<TExtractRecorder>(count);
    const HRESULT extracted = sequential->Extract(nullptr, 0xFFFFFFFFu, 0, fromStream.Get());
    if (clean) {
      Check(extracted == kS_OK && count == namedCount, "a clean archive extracts from a stream",
            extracted);
      for (UInt32 i = 0; i < count; ++i) {
        // The stream keeps a stub of its first MiB only.
        if (i == 0 && fromStream->Results[0] == OperationResult::kUnavailable) continue;
        // Nor is a stored entry whose size passes its packed size alike (PHP refuses such an
        // archive): from a file it reads on into the next entries' data, and may even match
        // its CRC there, from a stream no further than its own.
        if (items[i].Stored && items[i].HasSize && items[i].Size > items[i].PackSize) continue;
        Check(fromStream->Results[i] == fromFile->Results[i], "a result differs from the file's");
        // What an item that failed wrote is not promised.
        if (fromFile->Results[i] == OperationResult::kOK)
          Check(fromStream->Data[i] == fromFile->Data[i], "bytes differ from the file's");
      }
    }
  }
  Check(sequential->Close() == kS_OK, "close");

  testhost::THostRef<IInArchive> byContent = NewHandler(false, true);
  auto again = testhost::MakeHost<testhost::TMemoryInStream>(bytes);
  const HRESULT contentResult = Open(byContent.Get(), again.Get(), L"composer", nullptr);
  Check(contentResult == kS_FALSE || (contentResult == kS_OK && hr == kS_OK),
        "opened by content but not by name", contentResult);
  if (contentResult == kS_OK) {
    UInt32 count = 0;
    Check(byContent->GetNumberOfItems(&count) == kS_OK && count == namedCount,
          "items differ by content and by name");
  }
  Check(byContent->Close() == kS_OK, "close");
  return 0;
}
