// The manifest parser and writer over plain bytes, and the parse through the open's windowed
// input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestStreams.h"
#include "phar/format/Bytes.h"
#include "phar/read/PharInput.h"
#include "phar/format/PharManifest.h"

namespace {

using namespace std::string_literals;

// A manifest body (everything after the length field) with the length in front; `extra`
// is added to the declared length without adding bytes.
std::string WithLength(const std::string &body, Int64 extra = 0) {
  std::string out;
  // The sum is made in Int64 so that a negative extra works: a body of 47 bytes with -1 declares
  // 46. The four length bytes do not count themselves.
  AppendUi32(out, static_cast<UInt32>(static_cast<Int64>(body.size()) + extra));
  return out + body;
}

// A length-prefixed string as the manifest stores it; an empty one is still four zero bytes.
std::string Str(const std::string &s) {
  std::string out;
  AppendUi32(out, static_cast<UInt32>(s.size()));
  return out + s;
}

std::string Header(UInt32 count, UInt16 api = 0x1100, UInt32 flags = 0) {
  std::string out;
  AppendUi32(out, count);
  // The API version goes in high byte first, unlike the little-endian count and flags around it.
  // The header comes to 4 + 2 + 4 = 10 bytes.
  out.push_back(static_cast<char>(api >> 8));
  out.push_back(static_cast<char>(api & 0xFF));
  AppendUi32(out, flags);
  return out;
}

std::string Record(const std::string &name, UInt32 size, UInt32 time, UInt32 packSize, UInt32 crc,
                   UInt32 flags, const std::string &metadata = "") {
  // Name, five 32-bit numbers, metadata. With both strings empty a record is 4 + 20 + 4 = 28
  // bytes, the least one can take.
  std::string out = Str(name);
  for (UInt32 v : {size, time, packSize, crc, flags}) AppendUi32(out, v);
  return out + Str(metadata);
}

TPharManifestVerdict Parse(const std::string &bytes, TPharManifest &m,
                           TPharManifestRules rules = {}) {
  // The source reads straight from the caller's string, which outlives it because both the parse
  // and the source end with this call.
  TPharMemorySource source(reinterpret_cast<const Byte *>(bytes.data()), bytes.size());
  return ParseManifest(source, rules, m);
}

TEST(PharManifest, HeaderFieldsInTheirBytes) {
  TPharManifestHeader h;
  h.SetEntryCount(0x04030201);
  h.SetApiVersion(0x1110);
  h.SetGlobalFlags(0x00012000);
  // Shows the mixed byte order: 0x1110 lies as 11 10, while the flags 0x00012000 lie as 00 20 01
  // 00.
  const Byte expected[kPharManifestHeaderSize] = {1, 2, 3, 4, 0x11, 0x10, 0x00, 0x20, 0x01, 0x00};
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.Bytes), sizeof h.Bytes),
            std::string(reinterpret_cast<const char *>(expected), sizeof expected));
  EXPECT_EQ(h.EntryCount(), 0x04030201u);
  EXPECT_EQ(h.ApiVersion(), 0x1110u);
  EXPECT_EQ(h.GlobalFlags(), 0x00012000u);
}

TEST(PharManifest, ParsesFieldsInFileOrder) {
  const std::string bytes =
      WithLength(Header(2, 0x1110, 0x00010000) + Str("the-alias") + Str("a:0:{}") +
                 Record("dir/a.php", 10, 20, 30, 0xDEADBEEF, 0x000011A4, "s:1:\"m\";") +
                 Record("", 0, 0, 0, 0, 0));
  TPharManifest m;
  ASSERT_EQ(Parse(bytes, m), TPharManifestVerdict::kParsed);
  EXPECT_EQ(m.Header.EntryCount(), 2u);
  EXPECT_EQ(m.Header.ApiVersion(), 0x1110u);
  EXPECT_EQ(m.Header.GlobalFlags(), 0x00010000u);
  EXPECT_EQ(m.Alias, "the-alias");
  EXPECT_EQ(m.Metadata, "a:0:{}");
  ASSERT_EQ(m.Entries.size(), 2u);
  const TPharManifestEntry &e = m.Entries[0];
  EXPECT_EQ(e.Name, "dir/a.php");
  // The time lies between the two sizes.
  EXPECT_EQ(e.Size, 10u);
  EXPECT_EQ(e.Time, 20u);
  EXPECT_EQ(e.PackSize, 30u);
  EXPECT_EQ(e.CRC, 0xDEADBEEFu);
  EXPECT_EQ(e.Flags, 0x000011A4u);
  EXPECT_EQ(e.Metadata, "s:1:\"m\";");
  // A record of empty strings and zeros still counts as an entry and equals a default one, so
  // nothing is left over from the record before it.
  EXPECT_EQ(m.Entries[1], TPharManifestEntry{});
  EXPECT_EQ(m.SpareBytes, 0u);
  // ManifestLength leaves out the length field, hence the 4: 106 bytes of body make 110 in the
  // file.
  EXPECT_EQ(ManifestLength(m) + 4, bytes.size());
}

TEST(PharManifest, Verdicts) {
  // 10 bytes of header and two empty strings make 18 bytes. The record in the next body adds 29,
  // for 47.
  const std::string empty = Header(0) + Str("") + Str("");
  const std::string one = Header(1) + Str("") + Str("") + Record("a", 1, 2, 3, 4, 5);
  struct TCase {
    const char *Label;
    std::string Bytes;
    TPharManifestRules Rules;
    TPharManifestVerdict Verdict;
    // Compared only when the verdict is kParsed; Entries below is compared only for the other
    // verdicts.
    UInt32 SpareBytes = 0;
    // The records read whole before a refusal.
    size_t Entries = 0;
  };
  const TPharManifestRules named{};
  TPharManifestRules byContent;
  byContent.ByContent = true;
  TPharManifestRules fits;
  // Available counts the bytes after the length field, so 18 just holds the empty body and 17 is
  // one too few.
  fits.Available = 18;
  TPharManifestRules tooSmall;
  tooSmall.Available = 17;
  std::string capped;
  // The declared length is one over the cap while only 18 bytes follow. The cap has to be tested
  // before the body is read, or the verdict would be kCutShort.
  AppendUi32(capped, kPharMaxManifestSize + 1);
  capped += empty;
  const std::string two = Header(2) + Str("") + Str("") + Record("a", 1, 2, 3, 4, 5) +
                          Record("b", 1, 2, 3, 4, 5);
  TPharManifestRules firstRecordOnly;
  // The body is 18 + 29 + 29 = 76 bytes, so 73 are available: the first record ends at 47 and is
  // whole, the second is cut. The source still holds all its bytes, so it is the rule that ends
  // the parse, not the data.
  firstRecordOnly.Available = two.size() - 3;
  TPharManifestRules firstRecordOnlyByContent = firstRecordOnly;
  firstRecordOnlyByContent.ByContent = true;
  // Running out of file gives kCutShort; running past the declared length while the file goes on
  // gives kBadLength. So one record under a length of 46 instead of 47 is a bad length, as is an
  // alias that claims 3 bytes with 1 left. A count of 0xFFFFFFFF over an 18-byte body must end the
  // same way, without being relied on as the number of records to expect. The API version and the
  // count against the length give verdicts of their own by content.
  const TCase cases[] = {
      // By name, a file cut short keeps the records it holds whole; by content it is refused
      // at once.
      {"cut inside the second record", WithLength(two), firstRecordOnly,
       TPharManifestVerdict::kCutShort, 0, 1},
      {"cut inside the second record, by content", WithLength(two), firstRecordOnlyByContent,
       TPharManifestVerdict::kCutShort, 0, 0},
      {"no entries, no alias", WithLength(empty), named, TPharManifestVerdict::kParsed},
      {"one entry", WithLength(one), named, TPharManifestVerdict::kParsed},
      {"a spare byte after the last record", WithLength(one + "\0"s), named,
       TPharManifestVerdict::kParsed, 1},
      {"length exactly what the file holds", WithLength(empty), fits,
       TPharManifestVerdict::kParsed},
      {"length past what the file holds", WithLength(empty), tooSmall,
       TPharManifestVerdict::kCutShort},
      {"length over PHP's cap", capped, named, TPharManifestVerdict::kOverCap},
      {"bytes end inside the length", "\x12\x00\x00"s, named, TPharManifestVerdict::kCutShort},
      {"bytes end inside a record", WithLength(one).substr(0, WithLength(one).size() - 3), named,
       TPharManifestVerdict::kCutShort, 0, 0},
      {"record runs past the declared length", WithLength(one, -1), named,
       TPharManifestVerdict::kBadLength},
      {"alias runs past the manifest", WithLength(Header(0) + Str("abc").substr(0, 5)), named,
       TPharManifestVerdict::kBadLength},
      {"fewer records than counted", WithLength(Header(2) + Str("") + Str("") +
                                                Record("a", 1, 2, 3, 4, 5)),
       named, TPharManifestVerdict::kBadLength, 0, 1},
      {"a count no manifest could hold", WithLength(Header(0xFFFFFFFF) + Str("") + Str("")),
       named, TPharManifestVerdict::kBadLength},
      {"by content: API 1.0.0", WithLength(Header(0, 0x1000) + Str("") + Str("")), byContent,
       TPharManifestVerdict::kParsed},
      {"by content: API 0.9.9", WithLength(Header(0, 0x0999) + Str("") + Str("")), byContent,
       TPharManifestVerdict::kOldApiVersion},
      {"by name: API 0.9.9", WithLength(Header(0, 0x0999) + Str("") + Str("")), named,
       TPharManifestVerdict::kParsed},
      {"by content: more entries than the length holds",
       WithLength(Header(2) + Str("") + Str("") + Record("a", 1, 2, 3, 4, 5) + "\0"s), byContent,
       TPharManifestVerdict::kTooManyEntries},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Label);
    TPharManifest m;
    ASSERT_EQ(Parse(c.Bytes, m, c.Rules), c.Verdict);
    // A refused manifest is still filled as far as the parse got, and callers may use those
    // records, so their number is part of the contract.
    if (c.Verdict == TPharManifestVerdict::kParsed) EXPECT_EQ(m.SpareBytes, c.SpareBytes);
    else EXPECT_EQ(m.Entries.size(), c.Entries);
    // kParsed needs a text as well, since the check runs for each row.
    EXPECT_FALSE(ManifestVerdictText(c.Verdict).empty());
  }
}

TPharManifest Sample() {
  TPharManifest m;
  // Set by hand, and it has to agree with the three records added below for the manifest to
  // survive a write and a parse.
  m.Header.SetEntryCount(3);
  m.Header.SetApiVersion(0x1110);
  m.Header.SetGlobalFlags(0x00011000);
  m.Alias = "app.phar";
  m.Metadata = "a:1:{s:1:\"k\";i:1;}";
  m.Entries.push_back({"index.php", 5, 1700000000, 5, 0x3610A686, 0x1A4, ""});
  // The count of 5 keeps the NUL and the 0xFF in the name, which shows that names are handled by
  // length and not as C strings.
  m.Entries.push_back({std::string("bin\0\xFF", 5), 100, 0, 40, 1, 0x11ED, "meta"});
  // A 300-byte name needs a second byte of its length field, and both strings are longer than the
  // 32-byte window used further down.
  m.Entries.push_back({std::string(300, 'n'), 0, 0xFFFFFFFF, 0, 0, 0x1FF, std::string(70, 'm')});
  // The writer has to put out this byte and count it in the length, or the manifest read back
  // would report no spare bytes.
  m.SpareBytes = 1;
  return m;
}

TEST(PharManifest, ParseAfterWriteGivesTheManifestBack) {
  const TPharManifest m = Sample();
  const std::string bytes = SerializeManifest(m);
  // Here the body is 44 bytes of header, alias and metadata, records of 37, 37 and 398, and the
  // spare byte: 517, so 521 with the length field.
  EXPECT_EQ(bytes.size(), ManifestLength(m) + 4);
  TPharManifest back;
  ASSERT_EQ(Parse(bytes, back), TPharManifestVerdict::kParsed);
  // Compares whole manifests, so the test need not name the fields one by one.
  EXPECT_EQ(back, m);
}

// The parse as the open runs it: through a window of 32 bytes over a scripted stream; the
// input's failure code goes to `failure`.
TPharManifestVerdict ParseThroughWindow(const std::string &bytes, kav_test::StreamScript script,
                                        TPharManifest &m, HRESULT &failure) {
  // Declared before the input, which gets a plain pointer to it; locals are destroyed in reverse
  // order, so the stream outlives the input.
  TkavRef<kav_test::ScriptedInStream> stream(
      new kav_test::ScriptedInStream(std::vector<Byte>(bytes.begin(), bytes.end()), script));
  Byte window[32];
  TPharInput input(stream.Get(), window, sizeof window);
  // The input is started before the parse takes bytes from it, and its failure code is fetched
  // afterwards because a read can fail at any point of the parse.
  input.Start();
  const TPharManifestVerdict verdict = ParseManifest(input, {}, m);
  failure = input.Failure();
  return verdict;
}

// Names and metadata longer than the window, from a stream that delivers a few bytes per
// call, give what the parse over memory gives.
TEST(PharManifest, ParseThroughASmallWindow) {
  const TPharManifest m = Sample();
  kav_test::StreamScript script;
  // A 32-byte window needs at least five such calls to fill, so numbers and strings are split
  // across reads at shifting places.
  script.MaxPerCall = 7;
  TPharManifest back;
  // Starts as an error so that the kS_OK expected below must have come from the input.
  HRESULT failure = kE_FAIL;
  ASSERT_EQ(ParseThroughWindow(SerializeManifest(m), script, back, failure),
            TPharManifestVerdict::kParsed);
  EXPECT_EQ(failure, kS_OK);
  EXPECT_EQ(back, m);
}

// A failing read ends the input with its code kept for the open, which reports it instead of
// "not a PHAR".
TEST(PharManifest, FailingReadEndsTheInputWithItsCode) {
  kav_test::StreamScript script;
  // At 16 bytes a call, no more than 48 of the sample's 521 bytes can arrive before the failure,
  // so it falls well inside the parse.
  script.MaxPerCall = 16;
  script.FailAtCall = 3;
  script.FailCode = kE_ABORT;
  TPharManifest back;
  HRESULT failure = kS_OK;
  // The verdict is the same as for a file that is simply too short; only the failure code tells
  // the two apart, so a caller has to look at it as well.
  EXPECT_EQ(ParseThroughWindow(SerializeManifest(Sample()), script, back, failure),
            TPharManifestVerdict::kCutShort);
  EXPECT_EQ(failure, kE_ABORT);
}

}  // namespace
