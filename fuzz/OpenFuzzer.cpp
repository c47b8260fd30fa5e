// Arbitrary bytes opened as "x.phar" through the exported functions, then everything a
// listing, testing and extracting host asks: every property of every item and of the
// archive, a test and an extraction of every item, and every item's stream. An input that
// ends in a key (SplitKey) has it beside the archive as "x.phar.pubkey".
#include <cstdint>

#include "FuzzHost.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > kMaxInput) return -1;
  testhost::THostRef<IInArchive> archive = NewHandler();
  TArchiveAndKey input = SplitKey(data, size);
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
  Check(archive->Close() == kS_OK, "close");
  return 0;
}
