// Arbitrary bytes opened as "x.phar" through the exported functions, then everything a
// listing, testing and extracting host asks: every property of every item and of the
// archive, a test and an extraction of every item, and every item's stream. The handler has
// the host's Deflate and BZip2 decoders, so compressed entries are decoded too. An input that
// ends in a key (SplitKey) has it beside the archive as "x.phar.pubkey". The same bytes
// opened under a name without ".phar", where only their content decides, must open only
// where "x.phar" does, with the same items.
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
  if (hr == kS_OK) {
    const std::vector<TItemView> items = ListEverything(archive.Get());
    Check(!items.empty(), "an opened archive lists at least its stub");
    ReadEverything(archive.Get(), items);
  } else {
    UInt32 count = 1;
    Check(archive->GetNumberOfItems(&count) == kS_OK && count == 0, "failed open left items");
  }
  UInt32 namedCount = 0;
  if (hr == kS_OK) Check(archive->GetNumberOfItems(&namedCount) == kS_OK, "count");
  Check(archive->Close() == kS_OK, "close");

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
