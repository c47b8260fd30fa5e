// An old entry named "_STUB_" supplies the stub once the old stub is deleted. Its bytes are an
// entry's, not a stub's: copied as they were, an entry without "__HALT_COMPILER();", or with
// anything after it, gave an archive that no reader could open, and the update reported
// success. Such an entry is now taken like a stub the host gives: its bytes up to the
// terminator, then " ?>" and CR LF; one without the terminator ends the update with
// 0x8007000D before anything is written.
#include <gtest/gtest.h>

#include "WriterHost.h"

namespace testhost {
namespace {

constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000Du);

TPharBuilder WithStubEntry(const std::string &stubEntry) {
  TPharBuilder b;
  b.Signed = true;
  b.Add("_STUB_", stubEntry);
  b.Add("a.txt", "kept");
  return b;
}

TEST(OldStubEntry, SuppliesTheStubAsAHostStubWould) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  struct TCase {
    const char *What;
    std::string Entry;
    std::string Stub;
  } cases[] = {
      {"text after the terminator", "<?php echo 1; __HALT_COMPILER(); trailing", "<?php echo 1; __HALT_COMPILER(); ?>\r\n"},
      {"a complete stub", "<?php __HALT_COMPILER(); ?>\r\n", "<?php __HALT_COMPILER(); ?>\r\n"},
      {"no line end", "<?php __HALT_COMPILER();", "<?php __HALT_COMPILER(); ?>\r\n"},
      {"terminator past the first MiB", "<?php " + std::string(0x180000, '#') + "__HALT_COMPILER(); x",
       "<?php " + std::string(0x180000, '#') + "__HALT_COMPILER(); ?>\r\n"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    // The old stub (item 0) is deleted; the "_STUB_" entry and a.txt are kept.
    TWritten w = WriteUpdate(WithStubEntry(c.Entry).Build(), {TUpdateItem::Kept(1), TUpdateItem::Kept(2)});
    ASSERT_EQ(w.Result, kS_OK);
    TReopened r = Reopen(w.Bytes);
    ASSERT_EQ(r.OpenResult, kS_OK);
    EXPECT_EQ(r.ErrorFlags, 0u);
    EXPECT_NE(r.Signature, L"");
    ASSERT_EQ(r.Paths, (std::vector<std::wstring>{L"_STUB_", L"a.txt"}));
    EXPECT_EQ(Text(r.Contents[0]), c.Stub);
    EXPECT_EQ(Text(r.Contents[1]), "kept");
  }
}

TEST(OldStubEntry, WithoutTheTerminatorEndsTheUpdate) {
  ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
  for (const std::string &entry : {std::string("no terminator"), std::string(0x280000, '#')}) {
    SCOPED_TRACE(entry.size());
    TWritten w = WriteUpdate(WithStubEntry(entry).Build(), {TUpdateItem::Kept(1), TUpdateItem::Kept(2)});
    EXPECT_EQ(w.Result, kInvalidData);
    EXPECT_TRUE(w.Bytes.empty());
  }
}

}  // namespace
}  // namespace testhost
