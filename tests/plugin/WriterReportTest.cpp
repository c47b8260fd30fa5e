// What the writer tells the host about each item, as the host's own handlers tell it: one
// operation result after each stream it asked for (the host counts these as the files it
// read, less those it could not open), and each item copied from the old archive, by its
// index there (the host prints "=" and the item's name for it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/WriterHost.h"

namespace testhost {
namespace {

class WriterReport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

using TEvents = std::vector<std::string>;

// Larger than the size from which a seekable stored file is read twice instead of staged.
// (Compressed entries: WriterCompressTest.cpp.)
std::string LargeText() { return std::string(0x100000 + 5, 'L'); }

TPharBuilder OldArchive() {
  TPharBuilder b;
  b.Signed = true;
  b.Add("one.txt", "one");
  b.Add("two.txt", "two");
  b.Add("three.txt", "three");
  b.Add("empty/", "", 0x1FF);
  return b;
}

TEST_F(WriterReport, EachStreamIsFollowedByItsResultOnceItIsRead) {
  TUpdateItem declined = Plain(L"gone.txt", "gone");
  declined.DeclineStream = true;
  TUpdateItem large = Plain(L"large.txt", LargeText());
  const std::vector<TUpdateItem> items = {Plain(L"a.txt", "aaa"), TUpdateItem::Dir(L"dir"),
                                          declined, large, Plain(L"_STUB_", "<?php __HALT_COMPILER();")};
  // The stub is written first; a folder has no stream; a declined stream gets its result too.
  const TEvents expected = {"stream 4", "result 0", "stream 0", "result 0", "stream 2",
                            "result 0", "stream 3", "result 0"};
  TWritten w = WriteNew(items);
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_EQ(w.Callback->Events, expected);
}

TEST_F(WriterReport, ItemsOfTheOldArchiveAreReportedAsCopied) {
  const std::string kCopy = std::to_string(EventIndexType::kInArcIndex);
  const std::string kReplicate = std::to_string(UpdateNotifyOp::kReplicate);
  auto copied = [&](UInt32 index) {
    return "report " + kCopy + " " + std::to_string(index) + " " + kReplicate;
  };
  struct TCase {
    const char *What;
    std::vector<TUpdateItem> Items;
    TEvents Expected;
  } cases[] = {
      {"everything kept",
       {TUpdateItem::Kept(0), TUpdateItem::Kept(1), TUpdateItem::Kept(2), TUpdateItem::Kept(3),
        TUpdateItem::Kept(4)},
       {copied(0), copied(1), copied(2), copied(3), copied(4)}},
      // Deleted items are not mentioned; a renamed one is copied under its old index; a
      // replaced one is read from the host.
      {"kept, renamed, replaced, deleted and new",
       {TUpdateItem::Kept(0), TUpdateItem::Changed(1, L"one.txt", Bytes("new one")),
        TUpdateItem::Renamed(3, L"drei.txt"), TUpdateItem::Kept(4), Plain(L"n.txt", "n")},
       {copied(0), "stream 1", "result 0", "stream 4", "result 0", copied(3), copied(4)}},
      // The old stub stays, copied as the host's own item 0.
      {"the old stub deleted", {TUpdateItem::Kept(2)}, {copied(0), copied(2)}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TWritten w = WriteUpdate(OldArchive().Build(), c.Items);
    ASSERT_EQ(w.Result, kS_OK);
    EXPECT_EQ(w.Callback->Events, c.Expected);
  }
}

// An old entry named "_STUB_" stays an entry when the host deletes the stub, which stays too.
TEST_F(WriterReport, OldEntryNamedLikeTheStubStaysAnEntry) {
  TPharBuilder old = OldArchive();
  old.Add("_STUB_", "<?php echo 1; __HALT_COMPILER();");
  TWritten w = WriteUpdate(old.Build(), {TUpdateItem::Kept(5), TUpdateItem::Kept(1)});
  ASSERT_EQ(w.Result, kS_OK);
  EXPECT_EQ(w.Callback->Events, (TEvents{"report 1 0 3", "report 1 1 3", "report 1 5 3"}));
}

// A host without the file interface gets the same archive, and only the results.
TEST_F(WriterReport, HostWithoutTheFileInterface) {
  const std::vector<Byte> old = OldArchive().Build();
  const std::vector<TUpdateItem> items = {TUpdateItem::Kept(0), TUpdateItem::Kept(2),
                                          Plain(L"n.txt", "n")};
  TWritten reported = WriteUpdate(old, items);
  ASSERT_EQ(reported.Result, kS_OK);

  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.Open(old), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(items);
  callback->OfferFileInterface = false;
  auto out = MakeHost<TMemoryOutStream>();
  ASSERT_EQ(h.Update(callback.Get(), out.Get()), kS_OK);
  EXPECT_EQ(out->Data, reported.Bytes);
  EXPECT_EQ(callback->Events, (TEvents{"stream 2", "result 0"}));
}

// The host's answer to a report or a result ends the update with that answer (a cancel).
TEST_F(WriterReport, HostRefusalsEndTheUpdate) {
  struct TCase {
    const char *What;
    void (*Arrange)(TUpdateCallback &);
  } cases[] = {
      {"report of the stub", [](TUpdateCallback &c) { c.ReportFault = TCallFault::At(1, kE_ABORT); }},
      {"report of an entry", [](TUpdateCallback &c) { c.ReportFault = TCallFault::At(2, kE_ABORT); }},
      {"result", [](TUpdateCallback &c) { c.ResultFault = TCallFault::At(1, kE_ABORT); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.Open(OldArchive().Build()), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(
        std::vector<TUpdateItem>{TUpdateItem::Kept(0), TUpdateItem::Kept(1), Plain(L"n.txt", "n")});
    c.Arrange(*callback.Get());
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), kE_ABORT);
  }
}

}  // namespace
}  // namespace testhost
