// Which files open as PHARs: a name that holds ".phar" (PHP's rule) gets the stub search
// over the whole file; any other name, or none, is decided by content within the first
// MiB, and a large file that is not a PHAR is declined after one read of that much.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/PharReaderSupport.h"
#include "testhost/GeneratedInStream.h"

namespace testhost {
namespace {

constexpr UInt32 kMiB = 0x100000;
const std::string kHalt = "__HALT_COMPILER();";

class PharRecognition : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error; }
};

TPharBuilder WithStub(std::string stub) {
  TPharBuilder b;
  b.Stub = std::move(stub);
  b.Add("a.txt", "hello");
  return b;
}

HRESULT OpenGenerated(TPharUnderTest &phar, TGeneratedInStream *stream, const std::wstring &name) {
  phar.Callback = MakeHost<TOpenCallback>(name);
  const UInt64 maxCheck = 0;
  return phar.Archive->Open(stream, &maxCheck, phar.Callback.Get());
}

TEST_F(PharRecognition, NameOrContentDecides) {
  struct Archive {
    const char *What;
    TPharBuilder Builder;
    bool ByContent;  // whether a file not named as a PHAR opens too
    // Damaged: only a name that marks it opens it, with an error.
    bool Damaged = false;
  };
  std::vector<Archive> archives;
  archives.push_back({"small", WithStub("<?php __HALT_COMPILER(); ?>\r\n"), true});
  archives.push_back({"stub of 1.2 MB", WithStub("<?php " + std::string(1200000, '#') + kHalt + " ?>\r\n"), false});
  archives.push_back({"suffix ends at 1 MiB", WithStub(std::string(kMiB - 23, '#') + kHalt + " ?>\r\n"), true});
  archives.push_back({"bare terminator ends at 1 MiB", WithStub(std::string(kMiB - 18, '#') + kHalt), false});
  archives.push_back({"terminator across the first MiB's end", WithStub(std::string(kMiB - 10, '#') + kHalt + " ?>\n"), false});
  {
    TPharBuilder b = WithStub("<?php __HALT_COMPILER(); ?>\r\n");
    TPharEntry &beyond = b.Add("beyond.txt", "");
    beyond.Size = beyond.PackSize = 10;
    archives.push_back({"data past the end of the file", b, false, true});
  }
  {
    TPharBuilder b = WithStub("<?php __HALT_COMPILER(); ?>\r\n");
    b.ApiVersion[0] = 0x09;
    b.ApiVersion[1] = 0x00;
    archives.push_back({"API version 0.9", b, false});
  }
  struct Name {
    std::wstring Text;
    bool Offered;
    bool MarksPhar;
  } names[] = {
      {L"x.phar", true, true},        {L"X.PHAR", true, true},      {L"app.phar.php", true, true},
      {L"x.phar.bak", true, true},    {L"dir.phar.d/x.Phar", true, true},
      {L"phar8.2", true, false},      {L"composer", true, false},   {L"x.zip", true, false},
      {L"pharx", true, false},        {L"x.phar", false, false},
  };
  for (const Archive &a : archives) {
    const std::vector<Byte> bytes = a.Builder.Build();
    for (const Name &n : names) {
      SCOPED_TRACE(std::string(a.What) + " as " + std::string(n.Text.begin(), n.Text.end()) +
                   (n.Offered ? "" : " (no name)"));
      const bool opens = n.MarksPhar || (a.ByContent && !a.Damaged);
      TPharUnderTest phar;
      ASSERT_EQ(phar.Open(bytes, n.Text, n.Offered), opens ? kS_OK : kS_FALSE);
      if (!opens) {
        EXPECT_EQ(phar.Count(), 0u);
        continue;
      }
      EXPECT_EQ(phar.Number(0, kpidSize), a.Builder.Stub.size());
      EXPECT_EQ(phar.ErrorFlags(), a.Damaged ? 0x20u : 0u);
      THostRef<TExtractCallback> cb = phar.Extract({1});
      ASSERT_EQ(cb->Results(), std::vector<Int32>{OperationResult::kOK});
      EXPECT_EQ(cb->Written(1), Bytes("hello"));
    }
  }
}

// A 512-byte tar header in front of `rest`, its checksum as a tar writer leaves it unless
// `damaged`.
std::string TarHeader(const std::string &name, bool damaged) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  h.replace(124, 11, "00000000000");
  h.replace(156, 1, "0");
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(148, 8, "        ");
  UInt32 sum = 0;
  for (char c : h) sum += static_cast<Byte>(c);
  char field[8];
  std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum));
  h.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
  if (damaged) h[1] ^= 1;
  return h;
}

// PHP reads a file as a zip, tar, gzip or bzip2 archive by its first bytes before it looks
// for a stub, so such a file is never ours, whatever its name; bytes that only resemble
// those containers leave a stub and manifest behind them a PHAR.
TEST_F(PharRecognition, ContainersPhpReadsFirstAreDeclined) {
  const std::string stub = "<?php __HALT_COMPILER(); ?>\r\n";
  struct Case {
    const char *What;
    std::string Head;
    const wchar_t *Name;
    bool Opens;
  } cases[] = {
      {"zip local header", std::string("PK\x03\x04", 4), L"app.phar", false},
      {"gzip", std::string("\x1F\x8B\x08", 3), L"app.phar", false},
      {"bzip2", "BZh", L"app.phar", false},
      {"tar header", TarHeader("x.txt", false), L"app.phar", false},
      {"tar header, no name", TarHeader("x.txt", false), L"", false},
      {"damaged tar header named .tar.phar", TarHeader("x.txt", true), L"app.tar.phar", false},
      {"damaged tar header named .phar.tar", TarHeader("x.txt", true), L"app.phar.tar", false},
      {"zip end record", std::string("PK\x05\x06", 4), L"app.phar", true},
      {"zip header further in", std::string(" PK\x03\x04", 5), L"app.phar", true},
      {"gzip of another method", std::string("\x1F\x8B\x00", 3), L"app.phar", true},
      {"BZ alone", "BZ", L"app.phar", true},
      {"damaged tar header", TarHeader("x.txt", true), L"app.phar", true},
      {"damaged tar header named .tarx", TarHeader("x.txt", true), L"app.tarx.phar", true},
      {"tar header that begins as a stub", TarHeader("<?php x", false), L"app.phar", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TPharBuilder b = WithStub(c.Head + stub);
    TPharUnderTest phar;
    const std::wstring name = c.Name;
    ASSERT_EQ(phar.Open(b.Build(), name, !name.empty()), c.Opens ? kS_OK : kS_FALSE);
    if (c.Opens) EXPECT_EQ(phar.Number(0, kpidSize), b.Stub.size());
  }
}

// A large file that is not a PHAR costs one read of its first MiB when its name does not
// mark it as one, also when a terminator there is followed by no manifest that fits.
TEST_F(PharRecognition, LargeFileDeclinedAfterOneRead) {
  const UInt64 size = UInt64{8} << 30;
  struct Case {
    const char *What;
    std::string Head;
  } cases[] = {
      {"zeros", ""},
      {"terminator, manifest longer than the file", "<?php " + kHalt + " ?>\r\n\xFF\xFF\xFF\x7F"},
      {"terminator, manifest that does not parse", "<?php " + kHalt + " ?>\r\n" + std::string("\x40\0\0\0\x01\0\0\0", 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THostRef<TGeneratedInStream> stream = MakeHost<TGeneratedInStream>(size);
    stream->Place(0, c.Head);
    TPharUnderTest phar;
    EXPECT_EQ(OpenGenerated(phar, stream.Get(), L"disk.img"), kS_FALSE);
    EXPECT_LE(stream->BytesRead, UInt64{kMiB});
  }
}

// A name that holds ".phar" is searched to its end, in pieces that overlap.
TEST_F(PharRecognition, NamedFileSearchedToTheEnd) {
  const UInt64 size = 24 * UInt64{kMiB} + 5;
  for (bool withTerminator : {false, true}) {
    SCOPED_TRACE(withTerminator);
    TPharBuilder b;
    b.Stub = kHalt + " ?>\r\n";
    b.Add("a.txt", "hello");
    const std::string tail = b.BuildText();
    THostRef<TGeneratedInStream> stream = MakeHost<TGeneratedInStream>(size);
    // Split across two pieces of the search wherever they fall: 3 MiB less a few bytes.
    const UInt64 at = size - tail.size();
    if (withTerminator) stream->Place(at, tail);
    TPharUnderTest phar;
    ASSERT_EQ(OpenGenerated(phar, stream.Get(), L"big.phar"), withTerminator ? kS_OK : kS_FALSE);
    EXPECT_EQ(stream->BytesRead, size);
    if (!withTerminator) continue;
    EXPECT_EQ(phar.Number(0, kpidSize), at + b.Stub.size());
    EXPECT_EQ(phar.Path(1), L"a.txt");
    EXPECT_EQ(phar.ItemStream(1), Bytes("hello"));
  }
}

// A long search reports its progress to the open callback, and a cancel there stops it.
TEST_F(PharRecognition, LongSearchShowsProgressAndCanBeCancelled) {
  const UInt64 size = 24 * UInt64{kMiB};
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    THostRef<TGeneratedInStream> stream = MakeHost<TGeneratedInStream>(size);
    TPharUnderTest phar;
    phar.Callback = MakeHost<TOpenCallback>(L"big.phar");
    if (cancel) phar.Callback->AbortFrom(1);
    const UInt64 maxCheck = 0;
    EXPECT_EQ(phar.Archive->Open(stream.Get(), &maxCheck, phar.Callback.Get()),
              cancel ? kE_ABORT : kS_FALSE);
    ASSERT_FALSE(phar.Callback->Totals.empty());
    EXPECT_EQ(phar.Callback->Totals.front().Bytes, size);
    if (cancel) {
      EXPECT_LE(stream->BytesRead, UInt64{2} * kMiB);
    }
  }
}

// The terminator wherever it falls against the edges of the search's pieces.
TEST_F(PharRecognition, TerminatorAcrossPieces) {
  for (UInt32 start : {kMiB - 30, kMiB - 23, kMiB - 22, kMiB - 18, kMiB - 9, kMiB - 1, kMiB,
                       2 * kMiB - 40, 2 * kMiB - 25}) {
    for (const char *suffix : {"", " ?>", " ?>\r\n"}) {
      SCOPED_TRACE(std::to_string(start) + " '" + suffix + "'");
      TPharBuilder b = WithStub(std::string(start, '#') + kHalt + suffix);
      if (b.ManifestBody().size() == 0x20) b.Alias = "x";  // not to be taken for the suffix
      TPharUnderTest phar;
      ASSERT_EQ(phar.Open(b.Build(), L"x.phar"), kS_OK);
      EXPECT_EQ(phar.Number(0, kpidSize), b.Stub.size());
      EXPECT_EQ(phar.ItemStream(1), Bytes("hello"));
    }
  }
}

// Manifests larger than the work buffer: records, names and metadata that straddle its
// refills or are longer than it.
TEST_F(PharRecognition, ManifestsPastOneMiB) {
  struct Case {
    const char *What;
    std::function<void(TPharBuilder &)> Fill;
  } cases[] = {
      {"just under 1 MiB",
       [](TPharBuilder &b) { b.Metadata.assign(kMiB - 18 - 43 - 1, 'm'); }},
      {"just over 1 MiB",
       [](TPharBuilder &b) { b.Metadata.assign(kMiB - 18 - 43 + 1, 'm'); }},
      {"20,000 entries with names of 30 to 50 bytes",
       [](TPharBuilder &b) {
         for (int i = 0; i < 20000; ++i) {
           std::string name = "dir/" + std::to_string(i) + "/";
           name.resize(30 + i % 21, 'n');
           b.Add(name, std::to_string(i));
         }
       }},
      {"a name longer than the buffer",
       [](TPharBuilder &b) { b.Add(std::string(kMiB + kMiB / 2, 'N'), "long"); }},
      {"metadata longer than the buffer",
       [](TPharBuilder &b) {
         b.Metadata.assign(3 * kMiB + 1, 'A');
         b.Entries[0].Metadata.assign(2 * kMiB, 'E');
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TPharBuilder b = WithStub("<?php __HALT_COMPILER(); ?>\r\n");
    c.Fill(b);
    const std::vector<Byte> bytes = b.Build();
    for (const wchar_t *name : {L"x.phar", L"composer"}) {
      TPharUnderTest phar;
      ASSERT_EQ(phar.Open(bytes, name), kS_OK) << b.ManifestBody().size();
      ASSERT_EQ(phar.Count(), 1 + b.Entries.size());
      EXPECT_EQ(phar.ErrorFlags(), 0u);
      const UInt32 last = static_cast<UInt32>(b.Entries.size());
      THostRef<TExtractCallback> cb = phar.Extract({last}, true);
      EXPECT_EQ(cb->Results(), std::vector<Int32>{OperationResult::kOK});
      for (UInt32 i = 1; i <= last; ++i) {
        const TPharEntry &e = b.Entries[i - 1];
        ASSERT_EQ(phar.Path(i), HostSeparators(std::wstring(e.Name.begin(), e.Name.end())));
        ASSERT_EQ(phar.ItemStream(i), Bytes(e.Data));
      }
    }
  }
}

}  // namespace
}  // namespace testhost
