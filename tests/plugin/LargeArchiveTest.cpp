// Archives whose entry data passes 4 GiB, on a generated stream that reads as zeros where the
// large entries lie. Each packed size is 32-bit, but the offset of an entry behind them is
// not: listing, test, extraction, item streams and the update's copies must all find its
// bytes there, not 4 GiB earlier. And manifests at PHP's cap of 100 MiB, made of zeros
// the same way.
#include <gtest/gtest.h>

#include "support/PharReaderSupport.h"
#include "testhost/GeneratedInStream.h"
#include "testhost/UpdateCallback.h"

namespace testhost {
namespace {

constexpr UInt32 kFirstSize = 0xA0000000u;   // 2.5 GiB
constexpr UInt32 kSecondSize = 0x80000000u;  // 2 GiB
const std::string kTail = "the entry past 4 GiB.\n";
// The writer's refusal of a size past a field's: "File too large" (EFBIG) in the POSIX host,
// ERROR_FILE_TOO_LARGE in the Windows host.
#ifdef _WIN32
constexpr HRESULT kFileTooLargeRefusal = static_cast<HRESULT>(0x800700DFu);
#else
constexpr HRESULT kFileTooLargeRefusal = static_cast<HRESULT>(0x8800001Bu);
#endif

class LargeArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    TPharBuilder b;
    TPharEntry &first = b.Add("first.bin", "");
    first.Size = first.PackSize = kFirstSize;
    first.Crc = 0;
    TPharEntry &second = b.Add("second.bin", "");
    second.Size = second.PackSize = kSecondSize;
    second.Crc = 0;
    b.Add("tail.txt", kTail);
    const std::string text = b.BuildText();
    const std::string head = text.substr(0, text.size() - kTail.size());
    TailOffset = head.size() + UInt64{kFirstSize} + kSecondSize;
    Stream = MakeHost<TGeneratedInStream>(TailOffset + kTail.size());
    Stream->Place(0, head);
    Stream->Place(TailOffset, kTail);
    // What an offset cut to 32 bits would read instead.
    Stream->Place(TailOffset & 0xFFFFFFFFu, std::string(kTail.size(), 'W'));
  }

  HRESULT Open(IInArchive *archive) {
    Callback = MakeHost<TOpenCallback>(L"large.phar");
    const UInt64 maxCheck = 0;
    return archive->Open(Stream.Get(), &maxCheck, Callback.Get());
  }

  UInt64 TailOffset = 0;
  THostRef<TGeneratedInStream> Stream;
  THostRef<TOpenCallback> Callback;
};

TEST_F(LargeArchive, ListsTestsExtractsAndStreamsTheEntryPastFourGiB) {
  TPharUnderTest phar;
  ASSERT_EQ(Open(phar.Archive.Get()), kS_OK);
  ASSERT_EQ(phar.Count(), 4u);
  EXPECT_EQ(phar.Path(3), L"tail.txt");
  EXPECT_EQ(phar.Number(1, kpidSize), kFirstSize);
  EXPECT_EQ(phar.Number(2, kpidSize), kSecondSize);
  EXPECT_EQ(phar.Number(3, kpidSize), kTail.size());
  EXPECT_EQ(phar.ErrorFlags(), 0u);

  for (bool test : {true, false}) {
    SCOPED_TRACE(test ? "test" : "extract");
    THostRef<TExtractCallback> cb = phar.Extract({3}, test);
    EXPECT_EQ(cb->Results(), std::vector<Int32>{OperationResult::kOK});
    if (!test) EXPECT_EQ(cb->Written(3), Bytes(kTail));
  }
  EXPECT_EQ(phar.ItemStream(3), Bytes(kTail));
  // Only the small entry's bytes were read, not the gigabytes in front of it.
  EXPECT_LT(Stream->BytesRead, UInt64{16} << 20);
}

TEST_F(LargeArchive, UpdateCopiesTheEntryPastFourGiB) {
  struct Case {
    const char *What;
    TUpdateItem Tail;
    std::wstring Path;
  } cases[] = {
      {"kept", TUpdateItem::Kept(3), L"tail.txt"},
      {"renamed", TUpdateItem::Renamed(3, L"moved.txt"), L"moved.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TPharUnderTest old;
    ASSERT_EQ(Open(old.Archive.Get()), kS_OK);
    THostRef<IOutArchive> writer;
    ASSERT_EQ(old.Archive->QueryInterface(IOutArchive::iid, writer.OutVoid()), kS_OK);
    TUpdateItem added = TUpdateItem::File(L"new.txt", Bytes("new"));
    auto callback = MakeHost<TUpdateCallback>(
        std::vector<TUpdateItem>{TUpdateItem::Kept(0), c.Tail, added});
    auto out = MakeHost<TMemoryOutStream>();
    ASSERT_EQ(writer->UpdateItems(out.Get(), 3, callback.Get()), kS_OK);

    TPharUnderTest phar;
    ASSERT_EQ(phar.Open(out->Data, L"new.phar"), kS_OK);
    EXPECT_EQ(phar.ErrorFlags(), 0u);
    ASSERT_EQ(phar.Count(), 3u);
    EXPECT_EQ(phar.Path(1), c.Path);
    EXPECT_EQ(phar.Path(2), L"new.txt");
    THostRef<TExtractCallback> cb = phar.Extract({1, 2});
    EXPECT_EQ(cb->Results(), (std::vector<Int32>{OperationResult::kOK, OperationResult::kOK}));
    EXPECT_EQ(cb->Written(1), Bytes(kTail));
    EXPECT_EQ(cb->Written(2), Bytes("new"));
  }
}

constexpr UInt32 kManifestCap = 100u << 20;
const std::string kStub = "<?php __HALT_COMPILER(); ?>\r\n";

// One entry "a.txt" and archive metadata of zeros that make the manifest `length` bytes long.
THostRef<TGeneratedInStream> ArchiveWithManifestOf(UInt32 length) {
  const UInt32 record = 4 + 5 + 20 + 4;
  const UInt32 metadata = length - 18 - record;
  std::string head = kStub;
  PutU32(head, length);
  PutU32(head, 1);
  head += std::string("\x11\x10", 2);
  PutU32(head, 0);
  PutU32(head, 0);  // alias
  PutU32(head, metadata);
  std::string tail;
  PutString(tail, "a.txt");
  PutU32(tail, 5);
  PutU32(tail, 0);
  PutU32(tail, 5);
  PutU32(tail, Crc32("hello", 5));
  PutU32(tail, 0x1A4);
  PutU32(tail, 0);
  tail += "hello";
  auto stream = MakeHost<TGeneratedInStream>(head.size() + UInt64{metadata} + tail.size());
  stream->Place(0, head);
  stream->Place(head.size() + UInt64{metadata}, tail);
  return stream;
}

TEST(ManifestCap, ReadUpToPhpsCapAndNeverWrittenPastIt) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  const UInt64 maxCheck = 0;
  for (UInt32 length : {kManifestCap, kManifestCap + 1}) {
    SCOPED_TRACE(length);
    THostRef<TGeneratedInStream> stream = ArchiveWithManifestOf(length);
    TPharUnderTest phar;
    THostRef<TOpenCallback> callback = MakeHost<TOpenCallback>(L"cap.phar");
    const HRESULT opened = phar.Archive->Open(stream.Get(), &maxCheck, callback.Get());
    if (length > kManifestCap) {
      EXPECT_EQ(opened, kS_FALSE);
      continue;
    }
    ASSERT_EQ(opened, kS_OK);
    ASSERT_EQ(phar.Count(), 2u);
    EXPECT_EQ(phar.ItemStream(1), Bytes("hello"));

    // One more record would pass the cap: refused as too large before a byte is written.
    THostRef<IOutArchive> writer;
    ASSERT_EQ(phar.Archive->QueryInterface(IOutArchive::iid, writer.OutVoid()), kS_OK);
    auto callbackAdd = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{
        TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::File(L"b", Bytes("b"))});
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(writer->UpdateItems(out.Get(), 3, callbackAdd.Get()),
              kFileTooLargeRefusal);
    EXPECT_TRUE(out->Data.empty());

    // A rename to a shorter name stays within it.
    auto callbackRename = MakeHost<TUpdateCallback>(
        std::vector<TUpdateItem>{TUpdateItem::Kept(0), TUpdateItem::Renamed(1, L"a")});
    auto written = MakeHost<TMemoryOutStream>();
    ASSERT_EQ(writer->UpdateItems(written.Get(), 2, callbackRename.Get()), kS_OK);
    TPharUnderTest reopened;
    ASSERT_EQ(reopened.Open(std::move(written->Data), L"cap.phar"), kS_OK);
    EXPECT_EQ(reopened.ErrorFlags(), 0u);
    EXPECT_EQ(reopened.Path(1), L"a");
    EXPECT_EQ(reopened.ItemStream(1), Bytes("hello"));
  }
}

}  // namespace
}  // namespace testhost
