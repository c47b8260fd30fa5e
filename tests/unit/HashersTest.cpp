/*
 * Checks the hashers against known digests and checks how one is chosen. The CRC-32 loops are
 * compared with a plain byte loop over many lengths, alignments and starting registers, and the
 * platform digests with published vectors, fed whole and in pieces. A fake host catalogue then
 * shows the search order: the handler's catalogue, the global one, and last the plug-in's own
 * hashers. The global catalogue is shared by the whole process, so the search tests clear it when
 * they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "TestStreams.h"
#include "hashing/BytesToHex.h"
#include "hashing/CRC32Clmul.h"
#include "hashing/CRC32Hasher.h"
#include "hashing/CodecsInfo.h"
#include "hashing/CpuFeatures.h"
#include "hashing/DigestHashers.h"
#include "hashing/HasherSearch.h"
#include "platform/Digest.h"
#ifdef _WIN32
#include "platform/windows/Crypt.h"
#endif

using namespace kav_test;

namespace {

// The vectors are written in lowercase while BytesToHex gives capitals, so they are raised before
// comparing.
std::wstring Upper(const char *hex) {
  std::wstring text;
  for (const char *p = hex; *p; ++p) text.push_back(static_cast<wchar_t>(std::toupper(*p)));
  return text;
}

std::wstring Digest(IHasher *hasher) {
  // One spare byte filled with 0xEE follows the digest, and a change to it betrays a Final that
  // writes too far. It also means that the vector is never empty, even for a digest size of 0.
  std::vector<Byte> digest(hasher->GetDigestSize() + 1, 0xEE);
  hasher->Final(digest.data());
  EXPECT_EQ(digest.back(), 0xEE) << "Final wrote past the digest size";
  return BytesToHex(digest.data(), static_cast<Int32>(hasher->GetDigestSize()));
}

// An empty text still makes a call, with a valid pointer and a size of 0.
void Feed(IHasher *hasher, const std::string &text) {
  hasher->Update(text.data(), static_cast<UInt32>(text.size()));
}

// --- CRC-32 -----------------------------------------------------------------------------------

TEST(Crc32HasherTest, CheckValuesAndRepeatableFinal) {
  TkavRef<IHasher> crc = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  EXPECT_EQ(crc->GetDigestSize(), 4u);
  crc->Init();
  EXPECT_EQ(Digest(crc.Get()), L"00000000");
  Feed(crc.Get(), "123456789");
  // The register value 0xCBF43926 is printed low byte first, as it lies in the digest. The
  // repeated check shows that Final does not disturb the running CRC.
  EXPECT_EQ(Digest(crc.Get()), L"2639F4CB");
  EXPECT_EQ(Digest(crc.Get()), L"2639F4CB");
  // Bytes after a Final continue the same CRC.
  crc->Init();
  Feed(crc.Get(), "The quick brown fox ");
  // The text here is beside the point: Digest calls Final in the middle of the message, and the
  // full digest below must come out as if it had not.
  EXPECT_EQ(Digest(crc.Get()).size(), 8u);
  Feed(crc.Get(), "jumps over the lazy dog");
  EXPECT_EQ(Digest(crc.Get()), L"39A34F41");
  // A null pointer is accepted when the size is 0, and the CRC stays as it was.
  crc->Update(nullptr, 0);
  EXPECT_EQ(Digest(crc.Get()), L"39A34F41");
}

// Every CRC-32 loop this processor can run must agree with the one-table loop at every length
// and alignment: around the 40-byte blocks and two-block minimum of the table lanes, the 64-
// and 16-byte steps of the 128-bit fold, the 256-byte minimum and 128-byte steps of the
// 256-bit fold, the 512-byte minimum and 256- and 64-byte steps of the 512-bit fold, from
// any register, and over a buffer of some megabytes.
struct Crc32Loop {
  const char *Name;
  // Takes the register and returns the new one, so calls can be chained over the pieces of a
  // buffer.
  UInt32 (*Update)(UInt32, const void *, size_t) noexcept;
  // False when the processor lacks the instructions; calling the loop then could stop the whole
  // test program.
  bool Runs;
};

// The first two loops run anywhere, and the other three depend on what the processor reports. A
// new loop added here is checked by the test below at no further cost.
std::vector<Crc32Loop> Crc32Loops() {
  const TkavCpuFeatures &cpu = CpuFeatures();
  return {{"table", Crc32UpdateTable, true},
          {"chosen", Crc32Update, true},
          {"clmul", Crc32UpdateClmul, cpu.CarrylessMultiply},
          {"clmul wide", Crc32UpdateClmulWide, cpu.WideCarrylessMultiply},
          {"clmul 512", Crc32UpdateClmul512, cpu.CarrylessMultiply512}};
}

TEST(Crc32HasherTest, FastLoopsAgreeWithByteLoop) {
  const std::vector<Byte> data = Pattern(5000, 13);
  const std::vector<Byte> big = Pattern((5u << 20) + 77, 7);
  // The usual starting register, an empty one and an arbitrary one, since a loop may be entered in
  // the middle of a message.
  const UInt32 states[] = {0xFFFFFFFFu, 0, 0x12345678u};
  for (const Crc32Loop &loop : Crc32Loops()) {
    SCOPED_TRACE(loop.Name);
    if (!loop.Runs) {
      // A missing instruction set is no failure, but it is printed, so that a passing run does not
      // hide a loop that was left out.
      std::printf("CRC-32 loop \"%s\" not checked: this processor lacks it\n", loop.Name);
      continue;
    }
    // Offsets go 0 to 8 one by one, then 16, 24 and 32: twelve alignments, each with 1201 sizes
    // and three registers. The furthest byte touched lies below 32 + 1200 = 1232, well inside the
    // 5000 bytes.
    for (UInt32 state : states)
      for (size_t offset = 0; offset < 33; offset += (offset < 8 ? 1 : 8))
        for (size_t size = 0; size <= 1200; ++size)
          ASSERT_EQ(loop.Update(state, data.data() + offset, size),
                    Crc32UpdateBytewise(state, data.data() + offset, size))
              << std::hex << state << std::dec << " " << offset << " " << size;
    // The byte loop's register over the big buffer is the reference for both the single pass and
    // the pieces.
    const UInt32 whole = Crc32UpdateBytewise(0xFFFFFFFFu, big.data(), big.size());
    EXPECT_EQ(loop.Update(0xFFFFFFFFu, big.data(), big.size()), whole);
    // Pieces of odd sizes, each continuing the register of the last.
    UInt32 state = 0xFFFFFFFFu;
    // The position advances by the old step before the next is worked out: 1, 8, 57, 400, 2801,
    // 19608, then 19608 * 7 % 70001 + 1 = 67256. The added 1 keeps a step from being 0, which
    // would never end, and the minimum trims the last piece to what is left.
    for (size_t at = 0, step = 1; at < big.size(); at += step, step = step * 7 % 70001 + 1)
      state = loop.Update(state, big.data() + at, std::min(step, big.size() - at));
    EXPECT_EQ(state, whole);
  }
  // The hasher gives the same digest in one pass and in many pieces.
  TkavRef<IHasher> whole = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  TkavRef<IHasher> pieces = MakeRef<Tkav7zCRC32Hasher, IHasher>();
  whole->Init();
  pieces->Init();
  whole->Update(data.data(), static_cast<UInt32>(data.size()));
  // Small pieces of 1, 4, 13, 40, 24, 73 and so on: 40 * 3 % 97 + 1 = 24. None is longer than 97
  // bytes, so the hasher must carry its register across many short calls.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 97 + 1)
    pieces->Update(data.data() + at, static_cast<UInt32>(std::min(step, data.size() - at)));
  EXPECT_EQ(Digest(whole.Get()), Digest(pieces.Get()));
}

// --- Platform digests --------------------------------------------------------------------------

struct DigestVectors {
  const char *Name;
  // A function rather than an object, so that each row makes its hasher only when the test reaches
  // it.
  TkavRef<IHasher> (*Make)();
  UInt32 Size;
  // Digests, in lowercase hex, of no bytes, of "abc", of the 56-letter text fed in the test, and
  // of one million letters a.
  const char *Empty, *Abc, *TwoBlocks, *Million;
};

template <class T>
TkavRef<IHasher> Make() {
  return MakeRef<T, IHasher>();
}

const DigestVectors kVectors[] = {
    {"MD5", &Make<Tkav7zMD5Hasher>, 16, "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72", "8215ef0796a20bcaaae116d3876c664a",
     "7707d6ae4e027c70eea2a935c2296f21"},
    {"SHA-1", &Make<Tkav7zSHA1Hasher>, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA-256", &Make<Tkav7zSHA256Hasher>, 32,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA-512", &Make<Tkav7zSHA512Hasher>, 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea5778"
     "9ca031ad85c7a71dd70354ec631238ca3445",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577"
     "c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(DigestHasherTest, KnownVectorsForAllFourDigests) {
  const std::string million(1000000, 'a');
  for (const DigestVectors &v : kVectors) {
    SCOPED_TRACE(v.Name);
    TkavRef<IHasher> hasher = v.Make();
    // Checked before any Final, because Digest sizes its buffer by this answer.
    ASSERT_EQ(hasher->GetDigestSize(), v.Size);
    // Creation starts the first digest.
    EXPECT_EQ(Digest(hasher.Get()), Upper(v.Empty));
    hasher->Init();
    Feed(hasher.Get(), "abc");
    EXPECT_EQ(Digest(hasher.Get()), Upper(v.Abc));
    // Init again, other data fed in pieces, an empty piece among them.
    hasher->Init();
    // The pieces hold 32 and 24 letters, 56 in all. In a 64-byte block that leaves no room for the
    // padding and the 8-byte length, so MD5, SHA-1 and SHA-256 need a second block; SHA-512, with
    // blocks of 128 bytes, does not.
    Feed(hasher.Get(), "abcdbcdecdefdefgefghfghighijhijk");
    Feed(hasher.Get(), "");
    Feed(hasher.Get(), "ijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(Digest(hasher.Get()), Upper(v.TwoBlocks));
    hasher->Init();
    // A million bytes make fifteen pieces of 65536 and a last one of 16960, which the minimum
    // works out.
    for (size_t at = 0; at < million.size(); at += 65536)
      hasher->Update(million.data() + at,
                     static_cast<UInt32>(std::min<size_t>(65536, million.size() - at)));
    EXPECT_EQ(Digest(hasher.Get()), Upper(v.Million));
  }
}

// When the platform cannot supply the algorithm, creation still succeeds and the hasher reports a
// digest size of 0. Init, Update and Final may then be called as usual and do nothing, so a caller
// has to look at the size to notice.
TEST(DigestHasherTest, HasherWithoutAHashObjectHasNoDigest) {
  struct Case {
    const char *Name;
    platform::DigestSource Source;
  } cases[] = {
#ifdef _WIN32
      // The registry had no type for the provider.
      {"provider type 0", {platform::AesProviderName(), 0, platform::kCalgSha512}},
      // The base provider has no SHA-2.
      {"SHA-256 from the base provider",
       {L"Microsoft Base Cryptographic Provider v1.0", platform::kProvRsaFull,
        platform::kCalgSha256}},
      {"unknown algorithm", {platform::AesProviderName(), platform::kProvRsaAes, 0x8FFF}},
#else
      {"unknown algorithm", {static_cast<platform::DigestAlgorithm>(0x8FFF)}},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TkavRef<IHasher> hasher = MakeRef<Tkav7zDigestHasher, IHasher>(c.Source);
    EXPECT_EQ(hasher->GetDigestSize(), 0u);
    hasher->Init();
    Feed(hasher.Get(), "abc");
    // Filled with a marker, because Final must leave the caller's buffer alone when there is no
    // digest.
    Byte digest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    hasher->Final(digest);
    EXPECT_EQ(digest[0], 0xEE);
  }
}

// Here the platform digests part from CRC-32, whose Final can be followed by more bytes of the
// same message. These need an Init before new data counts.
TEST(DigestHasherTest, SecondFinalWithoutInitRepeatsTheDigest) {
  TkavRef<IHasher> hasher = MakeRef<Tkav7zSHA1Hasher, IHasher>();
  hasher->Init();
  Feed(hasher.Get(), "abc");
  EXPECT_EQ(Digest(hasher.Get()), Upper("a9993e364706816aba3e25717850c26c9cd0d89d"));
  // The finished hash object takes no more data; the digest it gives stays the same.
  Feed(hasher.Get(), "more");
  EXPECT_EQ(Digest(hasher.Get()), Upper("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

#ifdef _WIN32
TEST(DigestHasherTest, ProviderChoiceForSha2) {
  EXPECT_EQ(platform::AesProviderName(), L"Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(platform::ReadProviderType(platform::AesProviderName()), platform::kProvRsaAes);
  // An unknown provider reads as type 0, the same value that leaves a hasher without a hash object
  // in the case above.
  EXPECT_EQ(platform::ReadProviderType(L"No Such Provider kav7z"), 0u);
  // The last argument is the fallback, returned unchanged when the key is missing.
  EXPECT_EQ(platform::ReadRegistryDWord(platform::RegistryRoot::LocalMachine,
                                        L"SOFTWARE\\kav7z\\missing", L"Type", 1234),
            1234u);
  // MD5 and SHA-1 come from the base provider, SHA-2 from the AES provider.
  EXPECT_EQ(platform::DigestSourceFor(platform::DigestAlgorithm::SHA1).ProviderType,
            platform::kProvRsaFull);
  const platform::DigestSource sha256 = platform::DigestSourceFor(platform::DigestAlgorithm::SHA256);
  EXPECT_EQ(sha256.ProviderName, platform::AesProviderName());
  EXPECT_EQ(sha256.ProviderType, platform::kProvRsaAes);
  EXPECT_EQ(sha256.AlgId, platform::kCalgSha256);
}
#endif

TEST(BytesToHexTest, UppercasePairsHighNibbleFirst) {
  const Byte two[2] = {0x01, 0xAB};
  EXPECT_EQ(BytesToHex(two, 2), L"01AB");
  EXPECT_EQ(BytesToHex(two, 0), L"");
  // A negative count is treated like 0 and gives an empty text, and with a count of 0 the pointer
  // may be null.
  EXPECT_EQ(BytesToHex(two, -3), L"");
  EXPECT_EQ(BytesToHex(nullptr, 0), L"");
  std::vector<Byte> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<Byte>(i);
  std::wstring text = BytesToHex(all.data(), 256);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), L"000102");
  // Byte n fills characters 2n and 2n + 1, so 0x9F starts at 318. This pair crosses from digit to
  // letter in the high nibble and from F to 0 in the low one.
  EXPECT_EQ(text.substr(0x9F * 2, 4), L"9FA0");
  EXPECT_EQ(text.substr(508), L"FEFF");
}

// --- search over the host's catalogues --------------------------------------------------------

// A host catalogue whose hashers are the given objects under the given identifiers; an
// identifier of 0 makes GetHasherProp fail for that index.
class FakeCatalogue : public TkavImplements<TkavInterfacedObject, ICompressCodecsInfo, IHashers> {
 public:
  struct Entry {
    UInt64 Id;
    // The same object is handed out on every request, so a test can tell by comparing pointers
    // whose hasher it received.
    TkavRef<IHasher> Hasher;
  };
  explicit FakeCatalogue(std::vector<Entry> entries) : Entries(std::move(entries)) {}

  HRESULT KAV_STDCALL GetNumMethods(UInt32 *count) override {
    *count = 0;
    return kS_OK;
  }
  HRESULT KAV_STDCALL GetProperty(UInt32, PROPID, PROPVARIANT *) override { return kE_NOTIMPL; }
  HRESULT KAV_STDCALL CreateDecoder(UInt32, const GUID *, void **) override { return kE_NOTIMPL; }
  HRESULT KAV_STDCALL CreateEncoder(UInt32, const GUID *, void **) override { return kE_NOTIMPL; }

  UInt32 KAV_STDCALL GetNumHashers() override { return static_cast<UInt32>(Entries.size()); }
  HRESULT KAV_STDCALL GetHasherProp(UInt32 index, PROPID id, PROPVARIANT *value) override {
    // The index is tested first, since the later conditions read the entry it points to.
    if (index >= Entries.size() || id != 0 || Entries[index].Id == 0) return kE_INVALIDARG;
    value->vt = VT_UI8;
    value->uhVal.QuadPart = Entries[index].Id;
    return kS_OK;
  }
  // The entry is copied into a temporary reference and detached: the caller gets a reference of
  // its own, and the catalogue keeps the one it has.
  HRESULT KAV_STDCALL CreateHasher(UInt32 index, IHasher **hasher) override {
    ++Created;
    *hasher = TkavRef<IHasher>(Entries[index].Hasher).Detach();
    return kS_OK;
  }

  std::vector<Entry> Entries;
  int Created = 0;
};

class HasherSearchTest : public ::testing::Test {
 protected:
  // The global catalogue outlives the test. Left set, it would keep the fake host alive and answer
  // the searches of whichever test runs next.
  void TearDown() override { GlobalCodecsInfo().SetCodecsInfo(nullptr); }

  // Recording hashers stand for the host's, because their type differs from the plug-in's own
  // classes and a cast can tell the two apart.
  TkavRef<IHasher> HostSha256 = MakeRef<RecordingHasher, IHasher>();
  TkavRef<IHasher> HostCrc = MakeRef<RecordingHasher, IHasher>();
  TkavRef<IHasher> HostSha1 = MakeRef<RecordingHasher, IHasher>();
};

TEST_F(HasherSearchTest, HandlerCatalogueFirstThenGlobalThenOwn) {
  TkavRef<FakeCatalogue> handlerHost =
      MakeRef<FakeCatalogue>(std::vector<FakeCatalogue::Entry>{{kHasherIdSha256, HostSha256}});
  TkavRef<IHasher> globalSha256 = MakeRef<RecordingHasher, IHasher>();
  TkavRef<FakeCatalogue> globalHost =
      MakeRef<FakeCatalogue>(std::vector<FakeCatalogue::Entry>{{kHasherIdSha256, globalSha256}});
  Tkav7zCompressCodecsInfo handler;
  // Never given a catalogue: a handler whose host offers nothing must behave like no handler at
  // all.
  Tkav7zCompressCodecsInfo empty;

  // Neither catalogue: the plug-in's own.
  TkavRef<IHasher> own = GetSHA256Hasher(&empty);
  EXPECT_NE(dynamic_cast<Tkav7zSHA256Hasher *>(own.Get()), nullptr);
  EXPECT_NE(dynamic_cast<Tkav7zCRC32Hasher *>(GetCRC32Hasher(nullptr).Get()), nullptr);
  EXPECT_NE(dynamic_cast<Tkav7zSHA1Hasher *>(GetSHA1Hasher(nullptr).Get()), nullptr);

  GlobalCodecsInfo().SetCodecsInfo(static_cast<ICompressCodecsInfo *>(globalHost.Get()));
  EXPECT_EQ(GetSHA256Hasher(&empty).Get(), globalSha256.Get());
  EXPECT_EQ(GetSHA256Hasher(nullptr).Get(), globalSha256.Get());

  handler.SetCodecsInfo(static_cast<ICompressCodecsInfo *>(handlerHost.Get()));
  // Both catalogues now offer SHA-256, and the handler's wins.
  EXPECT_EQ(GetSHA256Hasher(&handler).Get(), HostSha256.Get());
  // The handler's catalogue lacks SHA-1 and the global one too: the plug-in's own.
  EXPECT_NE(dynamic_cast<Tkav7zSHA1Hasher *>(GetSHA1Hasher(&handler).Get()), nullptr);
  // Nothing is cached: every call asks the host again.
  static_cast<void>(GetSHA256Hasher(&handler));
  // The two SHA-256 searches through the handler made one hasher each. The SHA-1 search between
  // them found no entry here and so created nothing.
  EXPECT_EQ(handlerHost->Created, 2);
}

TEST_F(HasherSearchTest, FindsEachIdentifierAndSkipsUnreadableEntries) {
  // Placed at index 0 under identifier 0, so reading its property fails and the search has to go
  // on to the entries behind it.
  TkavRef<IHasher> failing = MakeRef<RecordingHasher, IHasher>();
  // A second CRC-32 entry at index 3, which must lose to the one at index 1.
  TkavRef<IHasher> second = MakeRef<RecordingHasher, IHasher>();
  TkavRef<FakeCatalogue> host = MakeRef<FakeCatalogue>(std::vector<FakeCatalogue::Entry>{
      {0, failing},  // GetHasherProp fails for this index
      {kHasherIdCrc32, HostCrc},
      {kHasherIdSha1, HostSha1},
      {kHasherIdCrc32, second}});
  Tkav7zCompressCodecsInfo handler;
  handler.SetCodecsInfo(static_cast<ICompressCodecsInfo *>(host.Get()));
  // CRC-32 by carry-less multiplication beats the host's: then the plug-in keeps its own.
  if (Crc32IsCarryless())
    EXPECT_NE(dynamic_cast<Tkav7zCRC32Hasher *>(GetCRC32Hasher(&handler).Get()), nullptr);
  else
    EXPECT_EQ(GetCRC32Hasher(&handler).Get(), HostCrc.Get());
  // SHA-1 has no such exception: the host's hasher at index 2 is taken on any processor.
  EXPECT_EQ(GetSHA1Hasher(&handler).Get(), HostSha1.Get());
}

}  // namespace
