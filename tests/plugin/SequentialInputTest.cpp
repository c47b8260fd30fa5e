// An archive read from a stream that only goes forward, as the host hands standard input to
// OpenSeq: a stream that answers neither seeks nor its size and gives short reads. What is
// listed and extracted must be what the same bytes give as a file; what only the end of the
// stream tells (the signature, a cut) fails the extraction as a result of no item; a read
// that fails and a cancel end the call with their code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/PharReaderSupport.h"
#include "support/ReferenceArchives.h"
#include "support/TempFolder.h"
#include "testhost/HostCoders.h"
#include "testhost/Noise.h"

namespace testhost {
namespace {

constexpr PROPID kpidVerifiedWith = 0x10002;
constexpr UInt32 kGz = 0x1000 | 0x1A4;
constexpr UInt32 kBz2 = 0x2000 | 0x1A4;

std::string Text(size_t size, unsigned seed) {
  std::string s;
  UInt32 x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x >> 20) + " of the entry\n";
  }
  s.resize(size);
  return s;
}

void AddCompressed(TPharBuilder &b, const std::string &name, const std::string &plain, UInt32 flags) {
  std::vector<Byte> in(plain.begin(), plain.end());
  std::vector<Byte> out = (flags & 0xF000) == 0x2000 ? BZip2Compress(in, 9) : RawDeflate(in, 6);
  TPharEntry &e = b.Add(name, std::string(out.begin(), out.end()), flags);
  e.Size = static_cast<UInt32>(plain.size());
  e.Crc = Crc32(plain.data(), plain.size());
}

// Stored, GZ and BZip2 entries, one of them larger than the open's 1 MiB buffer, and an empty
// one; SHA-256 signed unless told otherwise.
TPharBuilder Mixed(bool signedArchive = true) {
  TPharBuilder b;
  b.Add("a.txt", "first entry\n");
  AddCompressed(b, "big.txt", Text(3 * 1024 * 1024 + 11, 1), kGz);
  b.Add("empty", "");
  if (HostHasBZip2()) AddCompressed(b, "b.txt", Text(200000, 2), kBz2);
  b.Add("stored-big.bin", Text(2 * 1024 * 1024 + 5, 3));
  b.Add("last.txt", "last\n");
  b.Signed = signedArchive;
  return b;
}

class SequentialInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    ASSERT_EQ(LoadedPlugin().SetCodecs(Host.Get()), kS_OK);
  }
  void TearDown() override { EXPECT_EQ(LoadedPlugin().SetCodecs(nullptr), kS_OK); }

  // Opens `bytes` as the host opens standard input: a pipe that gives at most `perRead`
  // bytes a read.
  HRESULT OpenSeq(TPharUnderTest &phar, std::vector<Byte> bytes, UInt32 perRead = 4099,
                  TCallFault readFault = {}) {
    phar.Stream = MakeHost<TMemoryInStream>(std::move(bytes), false);
    phar.Stream->OfferSeek = false;
    phar.Stream->Faults.MaxPerCall = perRead;
    phar.Stream->Faults.Transfer = readFault;
    THostRef<IArchiveOpenSeq> seq;
    EXPECT_EQ(phar.Archive->QueryInterface(IArchiveOpenSeq::iid, seq.OutVoid()), kS_OK);
    if (!seq) return kE_NOINTERFACE;
    return seq->OpenSeq(phar.Stream.Get());
  }

  THostRef<TCodecCatalogue> Host = MakeHost<TCodecCatalogue>(std::vector<TListedHasher>{});
};

TEST_F(SequentialInput, ListsTestsAndExtractsAsTheFile) {
  for (const bool signedArchive : {true, false}) {
    for (const UInt32 perRead : {1u, 4099u, 1u << 20}) {
      SCOPED_TRACE(testing::Message() << "signed " << signedArchive << ", reads of " << perRead);
      const TPharBuilder b = Mixed(signedArchive);
      // One byte a read is slow over megabytes: the small archive then.
      TPharBuilder small;
      small.Add("a.txt", "hi\n");
      AddCompressed(small, "z.txt", Text(5000, 4), kGz);
      small.Signed = signedArchive;
      const std::vector<Byte> bytes = perRead == 1 ? small.Build() : b.Build();

      TPharUnderTest file;
      ASSERT_EQ(file.Open(bytes), kS_OK);
      THostRef<TExtractCallback> fromFile = file.Extract({kAllPharItems});

      TPharUnderTest seq;
      ASSERT_EQ(OpenSeq(seq, bytes, perRead), kS_OK);
      EXPECT_EQ(seq.ErrorFlags(), 0u);
      ASSERT_EQ(seq.Count(), file.Count());
      for (UInt32 i = 0; i < file.Count(); ++i) {
        EXPECT_EQ(seq.Path(i), file.Path(i));
        EXPECT_EQ(seq.Number(i, kpidSize), file.Number(i, kpidSize));
        EXPECT_EQ(seq.Number(i, kpidPackSize), file.Number(i, kpidPackSize));
      }
      // The size is the host's to learn once the stream has passed.
      EXPECT_FALSE(seq.ArcNumber(kpidPhySize).has_value());

      THostRef<TExtractCallback> fromStream = seq.Extract({kAllPharItems});
      EXPECT_EQ(fromStream->Results(), fromFile->Results());
      for (UInt32 i = 0; i < file.Count(); ++i)
        EXPECT_EQ(fromStream->Written(i), fromFile->Written(i)) << "item " << i;
      EXPECT_TRUE(fromStream->EndResults.empty());
      EXPECT_EQ(seq.ErrorFlags(), 0u);
      EXPECT_EQ(seq.ArcNumber(kpidPhySize), std::optional<UInt64>(bytes.size()));
      // Nothing of it can be written back.
      EXPECT_EQ(seq.ArcNumber(kpidReadOnly), std::optional<UInt64>(1));
    }
  }
}

TEST_F(SequentialInput, TestModeAndItemsTheHostLeavesOut) {
  const std::vector<Byte> bytes = Mixed().Build();
  TPharUnderTest seq;
  ASSERT_EQ(OpenSeq(seq, bytes), kS_OK);
  // The host filters by itself: a null stream for what it leaves out.
  seq.Configure = [](TExtractCallback &cb) { cb.NullStreamFor = {1, 2}; };
  THostRef<TExtractCallback> cb = seq.Extract({kAllPharItems});
  for (const Int32 r : cb->Results()) EXPECT_EQ(r, OperationResult::kOK);
  EXPECT_TRUE(cb->Written(2).empty());
  EXPECT_EQ(cb->Written(seq.Count() - 1), std::vector<Byte>({'l', 'a', 's', 't', '\n'}));
  EXPECT_TRUE(cb->EndResults.empty());

  TPharUnderTest tested;
  ASSERT_EQ(OpenSeq(tested, bytes), kS_OK);
  THostRef<TExtractCallback> t = tested.Extract({kAllPharItems}, true);
  for (const Int32 r : t->Results()) EXPECT_EQ(r, OperationResult::kOK);
  EXPECT_TRUE(t->EndResults.empty());
  // The stream is read once: a second pass cannot go back.
  THostRef<TExtractCallback> again = MakeHost<TExtractCallback>();
  EXPECT_EQ(tested.Run(again, {kAllPharItems}, true), kE_NOTIMPL);
}

// What only the end tells: the extraction's own result, after every item's.
TEST_F(SequentialInput, TheEndOfTheStreamDecidesTheOperation) {
  const std::vector<Byte> whole = Mixed().Build();
  std::vector<Byte> changedStub = whole;
  changedStub[3] ^= 1;
  std::vector<Byte> changedDigest = whole;
  changedDigest[changedDigest.size() - 9] ^= 1;
  const std::vector<Byte> cutInEntries(whole.begin(), whole.end() - 50);
  const std::vector<Byte> cutInSignature(whole.begin(), whole.end() - 20);
  TPharBuilder noTrailer = Mixed();
  noTrailer.Magic = "XXXX";
  std::vector<Byte> appended = whole;
  appended.insert(appended.end(), {'<', 'h', 't', 'm', 'l', '>'});
  struct TCase {
    const char *What;
    std::vector<Byte> Bytes;
    Int32 End;
    // Results of the items that differ from kOK, from the last one back.
    std::vector<Int32> LastResults;
  } cases[] = {
      {"a changed stub", changedStub, OperationResult::kCRCError, {}},
      {"a changed digest", changedDigest, OperationResult::kCRCError, {}},
      {"cut inside the entries", cutInEntries, OperationResult::kUnexpectedEnd,
       {OperationResult::kUnexpectedEnd, OperationResult::kUnexpectedEnd}},
      {"cut inside the signature", cutInSignature, OperationResult::kUnexpectedEnd, {}},
      {"no trailer", noTrailer.Build(), OperationResult::kDataError, {}},
      {"bytes after the signature", appended, OperationResult::kDataError, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TPharUnderTest seq;
    ASSERT_EQ(OpenSeq(seq, c.Bytes), kS_OK);
    EXPECT_EQ(seq.ErrorFlags(), 0u);
    THostRef<TExtractCallback> cb = seq.Extract({kAllPharItems});
    const std::vector<Int32> results = cb->Results();
    ASSERT_EQ(results.size(), seq.Count());
    for (size_t i = 0; i < results.size(); ++i) {
      const size_t back = results.size() - 1 - i;
      const Int32 want = back < c.LastResults.size() ? c.LastResults[back] : OperationResult::kOK;
      EXPECT_EQ(results[i], want) << "item " << i;
    }
    EXPECT_EQ(cb->EndResults, std::vector<Int32>{c.End});
    // The entries before the damage are written whole, and the archive says what broke.
    EXPECT_EQ(cb->Written(1), std::vector<Byte>({'f', 'i', 'r', 's', 't', ' ', 'e', 'n', 't', 'r',
                                                 'y', '\n'}));
    EXPECT_NE(seq.ErrorFlags(), 0u);
    EXPECT_TRUE(seq.ArcText(kpidError).has_value() || seq.ErrorFlags() != 0);
  }
}

TEST_F(SequentialInput, AHostWithoutEndResultsHearsOfAFailedEnd) {
  std::vector<Byte> bytes = Mixed().Build();
  bytes[3] ^= 1;
  TPharUnderTest seq;
  ASSERT_EQ(OpenSeq(seq, bytes), kS_OK);
  seq.Configure = [](TExtractCallback &cb) { cb.OfferEndResults = false; };
  seq.Extract({kAllPharItems}, false, kE_FAIL);
}

// A pinned key admits only an OpenSSL signature it verifies: an unsigned stream fails at the
// open, a digest or another key's signature once the end has passed. PHP's OpenSSL-signed
// archive passes with its key, and without one it reads as it is.
TEST_F(SequentialInput, APinnedKeyDecidesAtTheEnd) {
  if (ReferencePublicKeys().count("other_key.pubkey") == 0) {
    const std::string why = "no OpenSSL-signed reference archives: " + ReferenceArchivesWhy();
    if (ReferenceArchivesRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const std::vector<Byte> &good = ReferenceArchives().at("sig_openssl_sha512.phar");
  TTempFolder folder("kav-seq-pinned");
  auto file = [&](const char *name, const std::vector<Byte> &bytes) {
    const std::filesystem::path path = folder.Path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.wstring();
  };
  const std::wstring pinned = file("publisher.pub", ReferencePublicKeys().at("sig_openssl_sha512.phar.pubkey"));
  const std::wstring wrong = file("other.pub", ReferencePublicKeys().at("other_key.pubkey"));
  const std::vector<Byte> digest = Mixed().Build();
  const std::vector<Byte> unsignedArchive = Mixed(false).Build();
  struct TCase {
    const char *What;
    const std::vector<Byte> *Bytes;
    std::wstring Pinned;
    bool FailsAtOpen;
    std::vector<Int32> End;
    std::wstring Error;
  } cases[] = {
      {"the signer's key", &good, pinned, false, {}, L""},
      {"no key", &good, L"", false, {}, L""},
      {"another key", &good, wrong, false, {OperationResult::kCRCError},
       L"The OpenSSL signature does not match the public key in " + wrong},
      {"a digest", &digest, pinned, false, {OperationResult::kCRCError},
       L"The public key in " + pinned +
           L" requires an OpenSSL signature, but the archive's signature is a digest, SHA256"},
      {"no signature", &unsignedArchive, pinned, true, {},
       L"The public key in " + pinned + L" requires an OpenSSL signature, but the archive has no signature"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    TPharUnderTest seq;
    if (!c.Pinned.empty()) ASSERT_EQ(seq.SetTextOption(L"pk", c.Pinned), kS_OK);
    ASSERT_EQ(OpenSeq(seq, *c.Bytes), kS_OK);
    EXPECT_EQ(seq.ErrorFlags() != 0, c.FailsAtOpen);
    THostRef<TExtractCallback> cb = seq.Extract({kAllPharItems});
    for (const Int32 r : cb->Results()) EXPECT_EQ(r, OperationResult::kOK);
    EXPECT_EQ(cb->EndResults, c.End);
    EXPECT_EQ(seq.ArcText(kpidError).value_or(L""), c.Error);
    if (c.Pinned == pinned && c.Error.empty())
      EXPECT_EQ(seq.ArcText(kpidVerifiedWith), std::optional<std::wstring>(pinned));
    if (c.Pinned.empty())
      EXPECT_NE(seq.ArcText(kpidWarning).value_or(L"").find(L"The OpenSSL signature was not checked"),
                std::wstring::npos);
  }
}

// A stub past the first MiB is gone by the time the manifest has been read.
TEST_F(SequentialInput, AStubPastTheKeptHeadIsUnavailable) {
  TPharBuilder b;
  b.Stub = "<?php /*" + Text(1536 * 1024, 5) + "*/ __HALT_COMPILER(); ?>\r\n";
  b.Add("a.txt", "hi\n");
  b.Signed = true;
  TPharUnderTest seq;
  ASSERT_EQ(OpenSeq(seq, b.Build()), kS_OK);
  THostRef<TExtractCallback> cb = seq.Extract({kAllPharItems});
  EXPECT_EQ(cb->Results(), (std::vector<Int32>{OperationResult::kUnavailable, OperationResult::kOK}));
  EXPECT_TRUE(cb->EndResults.empty());
}

// Every read of the stream fails once, in turn: the open or the extraction ends with the
// read's code, never with a hang or a result that hides it; a cancel mid-entry likewise.
TEST_F(SequentialInput, AFailedReadOrACancelEndsTheCall) {
  const std::vector<Byte> bytes = Mixed().Build();
  const HRESULT kReadFault = static_cast<HRESULT>(0x8007001Eu);  // ERROR_READ_FAULT
  for (UInt32 k = 1;; k += 37) {
    SCOPED_TRACE(k);
    TPharUnderTest seq;
    const HRESULT opened = OpenSeq(seq, bytes, 65536, TCallFault::At(k, kReadFault));
    if (opened != kS_OK) {
      EXPECT_EQ(opened, kReadFault);
      continue;
    }
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    const HRESULT extracted = seq.Run(cb, {kAllPharItems}, false);
    if (seq.Stream->ReadCalls < k) {
      EXPECT_EQ(extracted, kS_OK);
      break;
    }
    EXPECT_EQ(extracted, kReadFault);
    EXPECT_TRUE(cb->EndResults.empty());
  }
  // The host cancels at its progress, or closes the output mid-entry (the second write of
  // an entry, which the large ones reach).
  for (const bool atProgress : {true, false}) {
    SCOPED_TRACE(atProgress);
    TPharUnderTest seq;
    ASSERT_EQ(OpenSeq(seq, bytes), kS_OK);
    seq.Configure = [atProgress](TExtractCallback &cb) {
      if (atProgress)
        cb.CompletedFault = TCallFault::At(1, kE_ABORT, true);
      else
        cb.OutStreamFaults.Transfer = TCallFault::At(2, kE_ABORT);
    };
    THostRef<TExtractCallback> cb = seq.Extract({kAllPharItems}, false, kE_ABORT);
    EXPECT_TRUE(cb->EndResults.empty());
  }
}

// Cut inside the stub or the manifest: no archive, or one whose records cannot be extracted.
TEST_F(SequentialInput, AStreamCutBeforeTheEntries) {
  const std::vector<Byte> whole = Mixed().Build();
  TPharUnderTest inStub;
  EXPECT_EQ(OpenSeq(inStub, std::vector<Byte>(whole.begin(), whole.begin() + 10)), kS_FALSE);
  TPharUnderTest inManifest;
  ASSERT_EQ(OpenSeq(inManifest, std::vector<Byte>(whole.begin(), whole.begin() + 60)), kS_OK);
  EXPECT_NE(inManifest.ErrorFlags() & (1u << kErrorFlagBitUnexpectedEnd), 0u);
  const std::optional<std::wstring> error = inManifest.ArcText(kpidError);
  THostRef<TExtractCallback> cb = inManifest.Extract({kAllPharItems});
  for (size_t i = 1; i < cb->Results().size(); ++i)
    EXPECT_EQ(cb->Results()[i], OperationResult::kUnexpectedEnd);
  // The open said what broke; the end adds nothing to it.
  EXPECT_TRUE(cb->EndResults.empty());
  EXPECT_EQ(inManifest.ArcText(kpidError), error);
}

}  // namespace
}  // namespace testhost
