// The manifest parser alone, over arbitrary bytes: the first byte chooses the rules (bit 0:
// a file known only by its content) and the window of the piecewise parse (20 bytes plus the
// other seven bits), the rest is a manifest from its length field on. Whatever the bytes, the
// parse through a small window over a stream that hands out a few bytes per call must agree
// with the parse over memory; a manifest that parses must be the bytes it came from, and
// written again it must parse to itself; one that is refused must keep the same records either
// way.
#include <cstdint>
#include <vector>

#include "FuzzHost.h"
#include "phar/format/Bytes.h"
#include "phar/read/PharInput.h"
#include "phar/format/PharManifest.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return -1;
  TPharManifestRules rules;
  rules.ByContent = (data[0] & 1) != 0;
  const UInt32 window = kPharEntryFieldsSize + (data[0] >> 1);
  const Byte *bytes = data + 1;
  const size_t length = size - 1;
  rules.Available = length >= 4 ? length - 4 : 0;

  TPharMemorySource memory(bytes, length);
  TPharManifest parsed;
  const TPharManifestVerdict verdict = ParseManifest(memory, rules, parsed);

  auto stream =
      testhost::MakeHost<testhost::TMemoryInStream>(std::vector<Byte>(bytes, bytes + length));
  stream->Faults.MaxPerCall = 5;
  std::vector<Byte> buffer(window);
  TPharInput input(stream.Get(), buffer.data(), window);
  input.Start();
  TPharManifest piecewise;
  const TPharManifestVerdict pieceVerdict = ParseManifest(input, rules, piecewise);
  Check(input.Failure() == kS_OK, "a memory stream failed");
  Check(pieceVerdict == verdict, "verdict through the window", static_cast<int>(pieceVerdict),
        static_cast<int>(verdict));
  // A refusal keeps the records read whole before it, the same whichever way they came.
  Check(piecewise.Entries == parsed.Entries, "records read through the window");
  Check(parsed.Entries.size() <= parsed.Header.EntryCount() || parsed.Entries.empty(),
        "more records than counted");
  // The reason follows from the length field and the rules alone: the memory source holds
  // every byte the rules make available, so nothing but the declared length cuts it short.
  using V = TPharManifestVerdict;
  const bool hasField = length >= 4;
  const UInt32 field = hasField ? GetUi32(bytes) : 0;
  const bool overCap = hasField && field > kPharMaxManifestSize;
  const bool cut = !hasField || (!overCap && field > rules.Available);
  Check((verdict == V::kOverCap) == overCap, "over the cap said otherwise",
        static_cast<int>(verdict));
  Check((verdict == V::kCutShort) == cut, "cut short said otherwise", static_cast<int>(verdict));
  Check(rules.ByContent || (verdict != V::kOldApiVersion && verdict != V::kTooManyEntries),
        "a rule by content refused a file by name", static_cast<int>(verdict));
  Check(verdict != V::kOldApiVersion ||
            (parsed.Header.ApiVersion() & 0xFFF0) < kMinReadApiVersion,
        "a readable API version refused", static_cast<int>(verdict));
  if (verdict != TPharManifestVerdict::kParsed) return 0;
  Check(piecewise == parsed, "manifest through the window");

  const UInt64 declared = ManifestLength(parsed);
  Check(declared + 4 <= length, "manifest longer than its bytes",
        static_cast<long long>(declared));
  const std::string written = SerializeManifest(parsed);
  Check(written.size() == declared + 4, "written length", static_cast<long long>(written.size()));
  // The spare bytes are written as zeros, whatever the input held there.
  const size_t recorded = written.size() - parsed.SpareBytes;
  Check(written.compare(0, recorded, reinterpret_cast<const char *>(bytes), recorded) == 0,
        "written bytes differ from the parsed ones");
  TPharMemorySource again(reinterpret_cast<const Byte *>(written.data()), written.size());
  TPharManifest reparsed;
  Check(ParseManifest(again, rules, reparsed) == TPharManifestVerdict::kParsed,
        "written manifest does not parse");
  Check(reparsed == parsed, "written manifest parses to another");
  return 0;
}
