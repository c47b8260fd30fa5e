/*
 * Exercises the streams that hash data on its way through, in both directions. Scripted sources
 * and sinks cut transfers short, fail or misreport, and a recording hasher shows which bytes were
 * fed to it; a real CRC-32 hasher then confirms whole digests. The rule under test is that the
 * byte count and the hasher move together, and only for bytes a successful transfer really moved.
 * The hasher is shared with the caller, who restarts it between entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestStreams.h"
#include "hashing/CRC32Hasher.h"
#include "utils/Errors.h"
#include "utils/HashStreams.h"
#include "utils/StreamUtils.h"

using namespace kav_test;

namespace {

constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

TEST(HashStreamTest, OutputStreamHashesOnlyWhatTheDestinationAccepted) {
  // The stream's constructor starts the hasher, which the count of Inits below confirms.
  TkavRef<RecordingHasher> hasher = MakeRef<RecordingHasher>();
  // The sink takes at most 3 of the 10 bytes offered, so the count must be 3 and the hasher must
  // have seen the first three bytes alone.
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(StreamScript{.MaxPerCall = 3});
  TkavRef<Tkav7zHashSequentialOutStream> stream =
      MakeRef<Tkav7zHashSequentialOutStream>(hasher.Get(), sink.Get());
  EXPECT_EQ(hasher->Inits, 1);
  std::vector<Byte> data = Pattern(10);
  UInt32 processed = 0;
  EXPECT_EQ(stream->Write(data.data(), 10, &processed), kS_OK);
  EXPECT_EQ(processed, 3u);
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(hasher->Bytes, std::vector<Byte>(data.begin(), data.begin() + 3));
  EXPECT_EQ(stream->GetSize(nullptr), kE_POINTER);
}

// One script drives both a sink and a source, so writing and reading are held to the same rules.
// The processed count still reaches the caller as the inner stream reported it, even the
// impossible 11 for a request of 10, while the hashing stream's own size stays 0.
TEST(HashStreamTest, FailuresAndEmptyTransfersChangeNeitherCountNorHasher) {
  struct Case {
    const char *Name;
    StreamScript Script;
    HRESULT Result;
    UInt32 Processed;
  } cases[] = {
      {"failing with a partial count", {.FailAtCall = 1, .FailCode = kDiskFull, .FailCount = 4},
       kDiskFull, 4},
      {"success code", {.FailAtCall = 1, .FailCode = kS_FALSE, .FailCount = 2}, kS_FALSE, 2},
      {"nothing moved", {.ZeroAtCall = 1}, kS_OK, 0},
      {"claims too much", {.OverReportAtCall = 1}, kE_FAIL, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Byte> data = Pattern(10);
    TkavRef<RecordingHasher> outHasher = MakeRef<RecordingHasher>();
    TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>(c.Script);
    TkavRef<Tkav7zHashSequentialOutStream> out =
        MakeRef<Tkav7zHashSequentialOutStream>(outHasher.Get(), sink.Get());
    // An unlikely starting value shows that the call stores the count, even when that count is 0.
    UInt32 processed = 99;
    EXPECT_EQ(out->Write(data.data(), 10, &processed), c.Result);
    EXPECT_EQ(processed, c.Processed);

    TkavRef<RecordingHasher> inHasher = MakeRef<RecordingHasher>();
    TkavRef<ScriptedInStream> source = MakeRef<ScriptedInStream>(data, c.Script);
    TkavRef<Tkav7zHashSequentialInStream> in =
        MakeRef<Tkav7zHashSequentialInStream>(inHasher.Get(), source.Get());
    std::vector<Byte> buffer(10);
    processed = 99;
    EXPECT_EQ(in->Read(buffer.data(), 10, &processed), c.Result);
    EXPECT_EQ(processed, c.Processed);

    // Both directions share this base, which keeps the count, so one loop can check the two.
    for (Tkav7zHashSequentialStream *s :
         {static_cast<Tkav7zHashSequentialStream *>(out.Get()),
          static_cast<Tkav7zHashSequentialStream *>(in.Get())}) {
      UInt64 size = 99;
      ASSERT_EQ(s->GetSize(&size), kS_OK);
      EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(outHasher->Updates, 0);
    EXPECT_EQ(inHasher->Updates, 0);
  }
}

TEST(HashStreamTest, OutputWithoutDestinationIsAHashingSink) {
  TkavRef<IHasher> crc = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  TkavRef<Tkav7zHashSequentialOutStream> sink =
      MakeRef<Tkav7zHashSequentialOutStream>(crc.Get(), nullptr);
  const std::string digits = "123456789";
  UInt32 processed = 0;
  EXPECT_EQ(sink->Write(digits.data(), 4, &processed), kS_OK);
  EXPECT_EQ(processed, 4u);
  // The processed pointer may be null; the bytes are counted all the same, 4 + 5 = 9.
  EXPECT_EQ(sink->Write(digits.data() + 4, 5, nullptr), kS_OK);
  UInt64 size = 0;
  ASSERT_EQ(sink->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 9u);
  TkavRef<IStreamGetHash> getHash;
  ASSERT_EQ(TkavRef<Tkav7zHashSequentialOutStream>(sink).QueryTo(getHash), kS_OK);
  Byte digest[4] = {};
  getHash->GetHash(digest);
  // The CRC-32 of these nine digits is 0xCBF43926, and the digest stores it low byte first.
  EXPECT_EQ(std::vector<Byte>(digest, digest + 4), (std::vector<Byte>{0x26, 0x39, 0xF4, 0xCB}));
}

TEST(HashStreamTest, InputStreamHashesEachEntryAfterSetStream) {
  TkavRef<IHasher> crc = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  // Created without a source; SetStream supplies one for each entry while the hasher stays the
  // same.
  TkavRef<Tkav7zHashSequentialInStream> stream =
      MakeRef<Tkav7zHashSequentialInStream>(crc.Get(), nullptr);
  std::vector<Byte> buffer(4);
  TkavRef<ScriptedOutStream> sink = MakeRef<ScriptedOutStream>();

  const std::string digits = "123456789";
  // At most 2 bytes come per read, so the nine digits need at least five reads, and the digest
  // shows that the pieces are hashed in order.
  TkavRef<ScriptedInStream> first = MakeRef<ScriptedInStream>(
      std::vector<Byte>(digits.begin(), digits.end()), StreamScript{.MaxPerCall = 2});
  stream->SetStream(first.Get());
  UInt64 copied = 0;
  ASSERT_EQ(CopyStreamToEnd(buffer.data(), 4, nullptr, stream.Get(), sink.Get(), &copied), kS_OK);
  EXPECT_EQ(copied, 9u);
  UInt64 size = 0;
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 9u);
  Byte digest[4] = {};
  stream->GetHash(digest);
  EXPECT_EQ(std::vector<Byte>(digest, digest + 4), (std::vector<Byte>{0x26, 0x39, 0xF4, 0xCB}));

  // A new source restarts the count but not the hasher: the caller's Init does that.
  TkavRef<ScriptedInStream> second = MakeRef<ScriptedInStream>(std::vector<Byte>{});
  stream->SetStream(second.Get());
  ASSERT_EQ(stream->GetSize(&size), kS_OK);
  EXPECT_EQ(size, 0u);
  // The digest still belongs to the first entry, since only the count was restarted.
  stream->GetHash(digest);
  EXPECT_EQ(digest[0], 0x26);
  UInt32 processed = 9;
  EXPECT_EQ(stream->Read(buffer.data(), 4, &processed), kS_OK);  // end of data
  EXPECT_EQ(processed, 0u);
  // The stream holds this same object, so restarting it here changes what GetHash gives: four zero
  // bytes, the CRC-32 of no data.
  crc->Init();
  stream->GetHash(digest);
  EXPECT_EQ(std::vector<Byte>(digest, digest + 4), (std::vector<Byte>{0, 0, 0, 0}));

  // Without a source the caller's buffer passes as the data.
  stream->SetStream(nullptr);
  const Byte own[3] = {'a', 'b', 'c'};
  // With no source, Read leaves these bytes as they are and hashes them as if they had just been
  // read. The CRC-32 of "abc" is 0x352441C2, again low byte first.
  Byte pass[3] = {own[0], own[1], own[2]};
  EXPECT_EQ(stream->Read(pass, 3, &processed), kS_OK);
  EXPECT_EQ(processed, 3u);
  stream->GetHash(digest);
  EXPECT_EQ(std::vector<Byte>(digest, digest + 4), (std::vector<Byte>{0xC2, 0x41, 0x24, 0x35}));
}

// A null hasher is refused at construction, whereas a null destination is allowed and makes a pure
// hashing sink.
TEST(HashStreamTest, HasherIsRequired) {
  EXPECT_THROW(Tkav7zHashSequentialOutStream(nullptr, nullptr), EInvalidPointer);
}

}  // namespace
