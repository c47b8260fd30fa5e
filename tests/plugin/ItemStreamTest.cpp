// The item streams of stored entries (IInArchiveGetStream): windows over the archive's stream
// that read the entry only as the host reads them. They must seek as any host stream does,
// stay right while the host reads other entries or the archive stream in between, pass the
// archive stream's failures on, and hold no memory of the entry's size.
#include <gtest/gtest.h>

#include <cstring>

#include "support/AllocationFaults.h"
#include "support/PharReaderSupport.h"
#include "support/ReferenceArchives.h"
#include "testhost/GeneratedInStream.h"

namespace testhost {
namespace {

constexpr HRESULT kDeviceNotReady = static_cast<HRESULT>(0x80070015u);

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

const std::string kFirst = Pattern(3000, 1);
const std::string kSecond = Pattern(5000, 2);

THostRef<IInStream> ItemStream(IInArchive *archive, UInt32 index) {
  THostRef<IInArchiveGetStream> getStream;
  EXPECT_EQ(archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()), kS_OK);
  THostRef<ISequentialInStream> sequential;
  EXPECT_EQ(getStream->GetStream(index, sequential.Out()), kS_OK);
  THostRef<IInStream> in;
  if (sequential) EXPECT_EQ(sequential->QueryInterface(IInStream::iid, in.OutVoid()), kS_OK);
  return in;
}

// One Read call of up to `size` bytes.
std::string ReadOnce(IInStream *in, UInt32 size, HRESULT expected = kS_OK) {
  std::string out(size, '\0');
  UInt32 got = 12345;
  EXPECT_EQ(in->Read(out.data(), size, &got), expected);
  EXPECT_LE(got, size);
  out.resize(std::min(got, size));
  return out;
}

std::string ReadToEnd(IInStream *in) {
  std::string out;
  for (;;) {
    std::string piece = ReadOnce(in, 4096);
    if (piece.empty()) return out;
    out += piece;
  }
}

class ItemStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    TPharBuilder b;
    b.Add("first.bin", kFirst);
    b.Add("second.bin", kSecond);
    b.Add("third.txt", "the third entry");
    ASSERT_EQ(Phar.Open(b), kS_OK);
    ASSERT_EQ(Phar.Count(), 4u);
  }

  TPharUnderTest Phar;
};

TEST_F(ItemStreamTest, SizeAndSeeksFromEveryOrigin) {
  THostRef<IInStream> in = ItemStream(Phar.Archive.Get(), 1);
  ASSERT_TRUE(in);
  THostRef<IStreamGetSize> sized;
  ASSERT_EQ(in->QueryInterface(IStreamGetSize::iid, sized.OutVoid()), kS_OK);
  UInt64 size = 0;
  EXPECT_EQ(sized->GetSize(&size), kS_OK);
  EXPECT_EQ(size, kFirst.size());

  const Int64 n = static_cast<Int64>(kFirst.size());
  struct Case {
    const char *What;
    Int64 Offset;
    UInt32 Origin;
    HRESULT Result;
    UInt64 Position;  // reported, and where the next read starts
  } cases[] = {
      {"start", 0, 0, kS_OK, 0},
      {"from the start", 10, 0, kS_OK, 10},
      {"forward from the current position", 50, 1, kS_OK, 150},
      {"back from the current position", -50, 1, kS_OK, 50},
      {"the end", 0, 2, kS_OK, kFirst.size()},
      {"back from the end", -10, 2, kS_OK, kFirst.size() - 10},
      {"past the end from the start", n + 5, 0, kS_OK, kFirst.size() + 5},
      {"past the end from the end", 5, 2, kS_OK, kFirst.size() + 5},
      {"before the start from the start", -1, 0, kHostNegativeSeek, 0},
      {"before the start from the current position", -101, 1, kHostNegativeSeek, 0},
      {"before the start from the end", -n - 1, 2, kHostNegativeSeek, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(in->Seek(100, 0, nullptr), kS_OK);
    UInt64 position = 99999;
    EXPECT_EQ(in->Seek(c.Offset, c.Origin, &position), c.Result);
    EXPECT_EQ(position, c.Position);
    // The next read starts there, and never passes the entry's end into the next entry.
    const std::string expected = c.Position < kFirst.size() ? kFirst.substr(c.Position, 200) : "";
    EXPECT_EQ(ReadOnce(in.Get(), 200), expected);
  }

  // An unknown origin fails and leaves the position as it was.
  ASSERT_EQ(in->Seek(100, 0, nullptr), kS_OK);
  EXPECT_LT(in->Seek(0, 3, nullptr), 0);
  EXPECT_EQ(ReadOnce(in.Get(), 5), kFirst.substr(100, 5));
  // A read after the last byte gives nothing, as often as it is asked.
  ASSERT_EQ(in->Seek(0, 2, nullptr), kS_OK);
  EXPECT_EQ(ReadOnce(in.Get(), 10), "");
  EXPECT_EQ(ReadOnce(in.Get(), 10), "");
  // A read that asks for more than is left gets the rest.
  ASSERT_EQ(in->Seek(-3, 2, nullptr), kS_OK);
  EXPECT_EQ(ReadOnce(in.Get(), 4096), kFirst.substr(kFirst.size() - 3));
}

// Each stream keeps its own position while the host reads other entries, extracts, moves the
// archive stream itself, and lets the handler go.
TEST_F(ItemStreamTest, StreamsReadInTurnWithOtherUsesOfTheArchive) {
  THostRef<IInStream> first = ItemStream(Phar.Archive.Get(), 1);
  THostRef<IInStream> second = ItemStream(Phar.Archive.Get(), 2);
  THostRef<IInStream> again = ItemStream(Phar.Archive.Get(), 1);
  ASSERT_TRUE(first && second && again);
  ASSERT_EQ(again->Seek(1000, 0, nullptr), kS_OK);
  std::string gotFirst, gotSecond, gotAgain;
  for (int round = 0; round < 3; ++round) {
    gotFirst += ReadOnce(first.Get(), 700);
    THostRef<TExtractCallback> cb = Phar.Extract({3});
    EXPECT_EQ(cb->Written(3), Bytes("the third entry"));
    gotFirst += ReadOnce(first.Get(), 300);
    gotSecond += ReadOnce(second.Get(), 900);
    ASSERT_EQ(Phar.Stream->Seek(0, 0, nullptr), kS_OK);
    gotSecond += ReadOnce(second.Get(), 100);
    gotAgain += ReadOnce(again.Get(), 500);
  }
  EXPECT_EQ(gotFirst, kFirst.substr(0, 3000));
  EXPECT_EQ(gotSecond, kSecond.substr(0, 3000));
  EXPECT_EQ(gotAgain, kFirst.substr(1000, 1500));

  // The streams hold on to what they read from: closing and releasing the handler leaves
  // them whole.
  EXPECT_EQ(Phar.Archive->Close(), kS_OK);
  Phar.Archive.Reset();
  gotFirst += ReadToEnd(first.Get());
  gotSecond += ReadToEnd(second.Get());
  EXPECT_EQ(gotFirst, kFirst);
  EXPECT_EQ(gotSecond, kSecond);
}

TEST_F(ItemStreamTest, FailuresOfTheArchiveStream) {
  struct Case {
    const char *What;
    void (*Arrange)(TMemoryInStream &stream);
    HRESULT Result;
  } cases[] = {
      {"a read fails",
       [](TMemoryInStream &s) {
         s.Faults.Transfer = TCallFault::At(s.ReadCalls + 1, kDeviceNotReady);
       },
       kDeviceNotReady},
      {"a seek fails",
       [](TMemoryInStream &s) { s.Faults.Seek = TCallFault::At(s.SeekCalls + 1, kDeviceNotReady); },
       kDeviceNotReady},
      {"a read claims more than it was asked for",
       [](TMemoryInStream &s) { s.Faults.OverReport = 1; }, kE_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THostRef<IInStream> in = ItemStream(Phar.Archive.Get(), 2);
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadOnce(in.Get(), 100), kSecond.substr(0, 100));
    c.Arrange(*Phar.Stream.Get());
    EXPECT_EQ(ReadOnce(in.Get(), 100, c.Result), "");
    // Once the archive stream works again the stream goes on where it stood.
    Phar.Stream->Faults = {};
    EXPECT_EQ(ReadOnce(in.Get(), 100), kSecond.substr(100, 100));
  }

  // An archive stream that moves a few bytes at a time still gives every byte once.
  Phar.Stream->Faults.MaxPerCall = 7;
  THostRef<IInStream> in = ItemStream(Phar.Archive.Get(), 2);
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadToEnd(in.Get()), kSecond);
}

// A 1 GiB stored entry on a generated archive stream that holds no memory for it: the item
// stream reads none of it until asked, gives its bytes where they lie, and the plug-in
// allocates next to nothing for it.
TEST(LargeItemStream, GigabyteEntryStreamsWithoutHoldingIt) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  constexpr UInt32 kSize = 1u << 30;
  const std::string head = "at the start of the entry.";
  const std::string middle = "in the middle of the entry.";
  const std::string tail = "at the end of the entry.";
  TPharBuilder b;
  TPharEntry &big = b.Add("big.bin", "");
  big.Size = big.PackSize = kSize;
  big.Crc = 0;
  b.Add("after.txt", "after");
  const std::string text = b.BuildText();
  const std::string manifest = text.substr(0, text.size() - 5);
  const UInt64 start = manifest.size();
  auto stream = MakeHost<TGeneratedInStream>(start + kSize + 5);
  stream->Place(0, manifest);
  stream->Place(start, head);
  stream->Place(start + kSize / 2, middle);
  stream->Place(start + kSize - tail.size(), tail);
  stream->Place(start + kSize, "after");

  TPharUnderTest phar;
  auto callback = MakeHost<TOpenCallback>(L"big.phar");
  const UInt64 maxCheck = 0;
  ASSERT_EQ(phar.Archive->Open(stream.Get(), &maxCheck, callback.Get()), kS_OK);
  ASSERT_EQ(phar.Count(), 3u);
  const UInt64 readByOpen = stream->BytesRead;

  // The host's own buffer, made before the count starts.
  std::vector<Byte> buffer(1 << 20);
  const bool counted = !UnderValgrind();
  if (counted) TAllocationFaults::Arm(0);
  THostRef<IInStream> in = ItemStream(phar.Archive.Get(), 1);
  const UInt64 readByGetStream = stream->BytesRead - readByOpen;
  UInt64 total = 0;
  std::string seen;
  // Natively every byte; under valgrind and Wine the start, the middle and the end.
  const bool whole = !UnderValgrind() && !UnderWine();
  const UInt64 places[] = {0, kSize / 2, kSize - (1 << 20)};
  for (UInt64 from : places) {
    if (!in) break;
    if (!whole) EXPECT_EQ(in->Seek(static_cast<Int64>(from), 0, nullptr), kS_OK);
    for (UInt64 left = whole ? kSize : (1 << 20); left > 0;) {
      UInt32 got = 0;
      ASSERT_EQ(in->Read(buffer.data(), static_cast<UInt32>(buffer.size()), &got), kS_OK);
      if (got == 0) break;
      // The pieces placed in the entry, each wholly inside one read of 1 MiB.
      for (const std::string *piece : {&head, &middle, &tail}) {
        auto at = std::search(buffer.begin(), buffer.begin() + got, piece->begin(), piece->end());
        if (at != buffer.begin() + got) seen += *piece;
      }
      total += got;
      left -= std::min<UInt64>(left, got);
    }
    if (whole) break;
  }
  UInt64 end = 0;
  if (in) EXPECT_EQ(in->Seek(0, 2, &end), kS_OK);
  in.Reset();
  if (counted) TAllocationFaults::Disarm();

  EXPECT_EQ(readByGetStream, 0u);
  EXPECT_EQ(end, kSize);
  EXPECT_EQ(total, whole ? UInt64{kSize} : UInt64{3} << 20);
  EXPECT_EQ(seen, head + middle + tail);
  if (counted && TAllocationFaults::Counted() != 0)
    EXPECT_LT(TAllocationFaults::BytesCounted(), UInt64{64} << 10)
        << "the plug-in allocated this much for the stream";
  EXPECT_EQ(phar.ItemStream(2), Bytes("after"));
}

}  // namespace
}  // namespace testhost
