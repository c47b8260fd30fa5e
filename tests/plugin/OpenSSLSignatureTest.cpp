// OpenSSL-signed archives made by PHP (types 16, 17 and 18), verified with the public key
// that the host's volume callback hands out as "<archive>.pubkey": intact, tampered, with a
// wrong key, without a key, with a key file that is no key, with a key saved as editors save
// it, and with a broken trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/PharReaderSupport.h"
#include "support/ReferenceArchives.h"
#include "support/TempFolder.h"
#include "testhost/PharBuilder.h"
#include "testhost/Sha256.h"
#include "testhost/UpdateCallback.h"

namespace testhost {
namespace {

constexpr PROPID kpidVerifiedWith = 0x10002;
constexpr PROPID kpidKeyFingerprint = 0x10003;
constexpr UInt32 kCrcError = 0x400, kHeadersError = 0x2, kUnsupportedFeature = 0x100;

struct TSignedArchive {
  const char *File;
  const char *Method;
  std::string_view Name;  // an entry name in the manifest
  std::string_view Data;  // bytes of that entry's data
};

const TSignedArchive kArchives[] = {
    {"sig_openssl.phar", "Store OPENSSL", "hello.txt", "Hello, PHAR!"},
    {"sig_openssl_sha256.phar", "Store OPENSSL_SHA256", "signed.txt", "signed by OpenSSL"},
    {"sig_openssl_sha512.phar", "Store OPENSSL_SHA512", "signed.txt", "signed by OpenSSL"},
};

size_t Find(const std::vector<Byte> &bytes, std::string_view what) {
  auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  EXPECT_NE(at, bytes.end()) << what;
  return static_cast<size_t>(at - bytes.begin());
}

UInt32 SignatureLength(const std::vector<Byte> &bytes) {
  const size_t at = bytes.size() - 12;
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<UInt32>(bytes[at + 3]) << 24;
}

std::wstring Hex(const Byte *p, size_t n) {
  static const wchar_t *digits = L"0123456789ABCDEF";
  std::wstring s;
  for (size_t i = 0; i < n; ++i) s += std::wstring{digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

std::vector<Byte> Text(std::string_view s) { return std::vector<Byte>(s.begin(), s.end()); }

class OpenSSLSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    if (ReferencePublicKeys().count("other_key.pubkey") == 0) {
      const std::string why = "no OpenSSL-signed reference archives: " + ReferenceArchivesWhy();
      if (ReferenceArchivesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }

  static const std::vector<Byte> &Archive(const std::string &name) {
    return ReferenceArchives().at(name);
  }
  static const std::vector<Byte> &Key(const std::string &name) {
    return ReferencePublicKeys().at(name);
  }

  // Opens `bytes` as x.phar; `key`, when given, lies beside it as x.phar.pubkey.
  static HRESULT Open(TPharUnderTest &phar, std::vector<Byte> bytes,
                      const std::vector<Byte> *key) {
    phar.Stream = MakeHost<TMemoryInStream>(std::move(bytes));
    phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
    if (key != nullptr) phar.Callback->AddNeighbour(L"x.phar.pubkey", *key);
    const UInt64 maxCheck = 0;
    return phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get());
  }
};

TEST_F(OpenSSLSignatureTest, EveryTypeVerifiedTamperedWrongKeyOrUnchecked) {
  for (const TSignedArchive &a : kArchives) {
    SCOPED_TRACE(a.File);
    const std::vector<Byte> &good = Archive(a.File);
    const std::vector<Byte> &key = Key(std::string(a.File) + ".pubkey");
    const UInt32 length = SignatureLength(good);
    ASSERT_LT(length + 12u, good.size());
    const size_t signatureAt = good.size() - 12 - length;
    auto flipped = [&](size_t at) {
      std::vector<Byte> v = good;
      v[at] ^= 0x20;
      return v;
    };
    auto withLength = [&](UInt32 n) {
      std::vector<Byte> v = good;
      for (int i = 0; i < 4; ++i) v[good.size() - 12 + i] = static_cast<Byte>(n >> (8 * i));
      return v;
    };
    const std::vector<Byte> notPem = Text("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ x@y\n");
    const std::vector<Byte> badBase64 =
        Text("-----BEGIN PUBLIC KEY-----\nMIIB*IjAN\n-----END PUBLIC KEY-----\n");
    const std::vector<Byte> notAKey =
        Text("-----BEGIN PUBLIC KEY-----\naGVsbG8gd29ybGQ=\n-----END PUBLIC KEY-----\n");
    // The key as Notepad saves it ("UTF-8 with BOM", CR LF), and with a line of text before it.
    std::vector<Byte> withBom = Text("\xEF\xBB\xBF");
    for (Byte b : key) {
      if (b == '\n') withBom.push_back('\r');
      withBom.push_back(b);
    }
    std::vector<Byte> withText = Text("The key of x.phar:\n");
    withText.insert(withText.end(), key.begin(), key.end());
    // What OpenSSL passes over before the key: a block that is no key.
    std::vector<Byte> afterNoKey = notAKey;
    afterNoKey.insert(afterNoKey.end(), key.begin(), key.end());
    const wchar_t *mismatch = L"The OpenSSL signature does not match the public key in x.phar.pubkey";
    struct Case {
      const char *What;
      std::vector<Byte> Bytes;
      const std::vector<Byte> *Key;
      UInt32 Errors, Warnings;
      const wchar_t *Warning;  // part of the warning text
      const wchar_t *Error;    // the error text
    } cases[] = {
        {"verified", good, &key, 0, 0, nullptr, nullptr},
        {"PKCS #1 form of the key", good, &Key("rsa_form.pubkey"), 0, 0, nullptr, nullptr},
        {"key with a byte-order mark and CR LF", good, &withBom, 0, 0, nullptr, nullptr},
        {"key after a line of text", good, &withText, 0, 0, nullptr, nullptr},
        {"key after a block of no key", good, &afterNoKey, 0, 0, nullptr, nullptr},
        {"name byte", flipped(Find(good, a.Name)), &key, kCrcError, 0, nullptr, mismatch},
        {"data byte", flipped(Find(good, a.Data)), &key, kCrcError, 0, nullptr, mismatch},
        {"data byte, key with a byte-order mark", flipped(Find(good, a.Data)), &withBom, kCrcError, 0,
         nullptr, mismatch},
        {"stub byte", flipped(0), &key, kCrcError, 0, nullptr, mismatch},
        {"signature byte", flipped(signatureAt), &key, kCrcError, 0, nullptr, mismatch},
        {"last signature byte", flipped(signatureAt + length - 1), &key, kCrcError, 0, nullptr,
         mismatch},
        {"wrong key", good, &Key("other_key.pubkey"), kCrcError, 0, nullptr, mismatch},
        {"no key", good, nullptr, 0, kUnsupportedFeature, L"no public key file x.phar.pubkey", nullptr},
        // PHP refuses a key file that holds no key ("openssl signature could not be processed").
        {"not PEM", good, &notPem, kCrcError, 0, nullptr, L"x.phar.pubkey is not a PEM public key"},
        {"bad base64", good, &badBase64, kCrcError, 0, nullptr, L"x.phar.pubkey is not a PEM public key"},
        {"PEM of no key", good, &notAKey, 0, kUnsupportedFeature,
         L"x.phar.pubkey holds a key of a kind this system cannot check", nullptr},
        {"length past the file", withLength(static_cast<UInt32>(good.size() - 11)), &key,
         kHeadersError, 0, nullptr, nullptr},
        {"length 0xFFFFFFFF", withLength(0xFFFFFFFFu), &key, kHeadersError, 0, nullptr, nullptr},
        {"length 0", withLength(0), &key, kHeadersError, 0, nullptr, nullptr},
        {"length one short", withLength(length - 1), &key, kCrcError, 0, nullptr, mismatch},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.What);
      TPharUnderTest phar;
      ASSERT_EQ(Open(phar, c.Bytes, c.Key), kS_OK);
      EXPECT_EQ(phar.ErrorFlags(), c.Errors);
      EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), c.Warnings);
      EXPECT_EQ(phar.ArcText(kpidMethod), std::wstring(a.Method, a.Method + strlen(a.Method)));
      EXPECT_EQ(phar.ArcNumber(kpidReadOnly), 1u);
      const bool verified = c.Errors == 0 && c.Warnings == 0;
      if (verified) {
        EXPECT_EQ(phar.ArcText(kpidSignature), Hex(good.data() + signatureAt, length));
        EXPECT_EQ(phar.ArcText(kpidVerifiedWith), L"x.phar.pubkey");
      } else {
        EXPECT_FALSE(phar.ArcText(kpidSignature).has_value());
        EXPECT_FALSE(phar.ArcText(kpidVerifiedWith).has_value());
      }
      const std::optional<std::wstring> warning = phar.ArcText(kpidWarning);
      if (c.Warning != nullptr) {
        ASSERT_TRUE(warning.has_value());
        EXPECT_NE(warning->find(L"The OpenSSL signature was not checked"), std::wstring::npos);
        EXPECT_NE(warning->find(c.Warning), std::wstring::npos) << *warning;
      } else {
        EXPECT_FALSE(warning.has_value());
      }
      const std::optional<std::wstring> error = phar.ArcText(kpidError);
      if (c.Error != nullptr)
        EXPECT_EQ(error, std::wstring(c.Error));
      else
        EXPECT_FALSE(error.has_value());
      // The key is asked for once, by the archive's name, whatever the trailer holds.
      EXPECT_EQ(std::count(phar.Callback->VolumeRequests.begin(),
                           phar.Callback->VolumeRequests.end(), L"x.phar.pubkey"),
                1);
      // Whatever the signature's state, the entries themselves test clean unless their own
      // bytes were changed.
      if (std::string_view(c.What).rfind("data byte", 0) != 0) {
        THostRef<TExtractCallback> cb = phar.ExtractAll(true);
        for (Int32 r : cb->Results()) EXPECT_EQ(r, OperationResult::kOK);
      }
    }
    // A signature one byte longer would begin inside the entry data: a headers error.
    TPharUnderTest longer;
    EXPECT_EQ(Open(longer, withLength(length + 1), &key), kS_OK);
    EXPECT_EQ(longer.ErrorFlags(), kHeadersError);
  }
}

// No changed byte anywhere in the file verifies: the signature covers everything in front of
// it, and the trailer's own fields, when changed, break the check or the trailer.
TEST_F(OpenSSLSignatureTest, NoChangedByteVerifies) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha256.phar");
  const std::vector<Byte> &key = Key("sig_openssl_sha256.phar.pubkey");
  const size_t every = UnderValgrind() ? 37 : UnderWine() ? 13 : 1;
  size_t tried = 0;
  for (size_t at = 0; at < good.size(); at += every) {
    std::vector<Byte> v = good;
    v[at] ^= 0x01;
    TPharUnderTest phar;
    const HRESULT hr = Open(phar, v, &key);
    if (hr != kS_OK) continue;  // no longer a PHAR at all
    // The signature flag cleared too: with the key beside, an unsigned archive fails as well.
    ++tried;
    const bool verified = phar.ArcText(kpidVerifiedWith).has_value();
    EXPECT_FALSE(verified) << "byte " << at;
    EXPECT_FALSE(verified || (phar.ErrorFlags() == 0 && phar.ArcNumber(kpidWarningFlags) == 0u))
        << "byte " << at << " changed and the archive opens clean";
    if (HasFailure()) break;
  }
  EXPECT_GT(tried, good.size() / every / 2);
}

// A key file that the host cannot hand out or read is an error of its own, never a pass.
TEST_F(OpenSSLSignatureTest, KeyFileThatFailsToReadIsAnError) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha256.phar");
  const std::wstring unreadable = L"The public key file x.phar.pubkey could not be read";
  for (HRESULT fault : {kE_FAIL, static_cast<HRESULT>(0x80070017u)}) {
    for (bool atSeek : {false, true}) {
      SCOPED_TRACE(atSeek);
      TPharUnderTest phar;
      phar.Stream = MakeHost<TMemoryInStream>(good);
      phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
      TMemoryInStream &key =
          phar.Callback->AddNeighbour(L"x.phar.pubkey", Key("sig_openssl_sha256.phar.pubkey"));
      (atSeek ? key.Faults.Seek : key.Faults.Transfer) = TCallFault::At(1, fault, true);
      const UInt64 maxCheck = 0;
      ASSERT_EQ(phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get()), kS_OK);
      EXPECT_EQ(phar.ErrorFlags(), kCrcError);
      EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), 0u);
      EXPECT_EQ(phar.ArcText(kpidError), unreadable);
      EXPECT_FALSE(phar.ArcText(kpidVerifiedWith).has_value());
    }
  }
  // A host that fails to hand out the file (one it cannot open) has one there all the same;
  // for a digest-signed archive too, which PHP refuses beside a key file. A cancel there is
  // the host's answer to the open.
  TPharBuilder digest;
  digest.Signed = true;
  for (const std::vector<Byte> *bytes : {&good, static_cast<const std::vector<Byte> *>(nullptr)}) {
    const std::vector<Byte> archive = bytes ? *bytes : digest.Build();
    for (HRESULT fault : {kE_FAIL, kE_ABORT}) {
      SCOPED_TRACE(fault);
      TPharUnderTest phar;
      phar.Stream = MakeHost<TMemoryInStream>(archive);
      phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
      phar.Callback->AddNeighbour(L"x.phar.pubkey", Key("sig_openssl_sha256.phar.pubkey"));
      phar.Callback->StreamFault = TCallFault::At(1, fault, true);
      const UInt64 maxCheck = 0;
      const HRESULT hr = phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get());
      if (fault == kE_ABORT) {
        EXPECT_EQ(hr, kE_ABORT);
        continue;
      }
      ASSERT_EQ(hr, kS_OK);
      EXPECT_EQ(phar.ErrorFlags(), kCrcError);
      EXPECT_EQ(phar.ArcText(kpidError), unreadable);
      EXPECT_FALSE(phar.ArcText(kpidSignature).has_value());
    }
  }
  // A key file far longer than any key is not read as one.
  std::vector<Byte> huge = Key("sig_openssl_sha256.phar.pubkey");
  huge.resize(0x10001, '\n');
  TPharUnderTest phar;
  ASSERT_EQ(Open(phar, good, &huge), kS_OK);
  EXPECT_EQ(phar.ErrorFlags(), kCrcError);
  EXPECT_EQ(phar.ArcText(kpidError), L"x.phar.pubkey is not a PEM public key");
  // One byte less is read as a key file.
  huge.resize(0x10000);
  TPharUnderTest fits;
  ASSERT_EQ(Open(fits, good, &huge), kS_OK);
  EXPECT_EQ(fits.ErrorFlags(), 0u);
  EXPECT_EQ(fits.ArcNumber(kpidWarningFlags), 0u);
}

// With a key file beside it, as in PHP, only an OpenSSL signature that the key verifies
// passes: the OpenSSL trailer swapped for a valid digest, or the signature flag cleared, is
// an error that names the key file, and the archive stays read-only.
TEST_F(OpenSSLSignatureTest, KeyBesideRequiresAnOpenSSLSignature) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha256.phar");
  const std::vector<Byte> &key = Key("sig_openssl_sha256.phar.pubkey");
  const std::vector<Byte> body(good.begin(), good.end() - 12 - SignatureLength(good));
  std::vector<Byte> swapped = body;
  const std::vector<Byte> digest = Sha256(body);
  swapped.insert(swapped.end(), digest.begin(), digest.end());
  const Byte sha256Trailer[] = {3, 0, 0, 0, 'G', 'B', 'M', 'B'};
  swapped.insert(swapped.end(), std::begin(sha256Trailer), std::end(sha256Trailer));
  // The global flags follow the stub's terminator with its " ?>" and line end (PHP never
  // lets a manifest length begin with a line-end byte), the manifest length, the entry count
  // and the API version.
  size_t flagsAt = Find(good, "__HALT_COMPILER();") + 18;
  if (good[flagsAt] == ' ') flagsAt += 3;
  if (good[flagsAt] == '\r') ++flagsAt;
  if (good[flagsAt] == '\n') ++flagsAt;
  flagsAt += 4 + 4 + 2;
  std::vector<Byte> cleared = body;
  ASSERT_EQ(cleared[flagsAt + 2] & 1, 1);
  cleared[flagsAt + 2] &= 0xFE;
  std::vector<Byte> clearedWithTrailer = good;
  clearedWithTrailer[flagsAt + 2] &= 0xFE;
  const std::wstring required = L"The public key in x.phar.pubkey requires an OpenSSL signature, but ";
  struct Case {
    const char *What;
    std::vector<Byte> Bytes;
    std::wstring Error;
  } cases[] = {
      {"trailer swapped for SHA-256", swapped, required + L"the archive's signature is a digest, SHA256"},
      {"flag cleared", cleared, required + L"the archive has no signature"},
      {"flag cleared, trailer kept", clearedWithTrailer, required + L"the archive has no signature"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    for (bool beside : {true, false}) {
      TPharUnderTest phar;
      ASSERT_EQ(Open(phar, c.Bytes, beside ? &key : nullptr), kS_OK);
      if (!beside) {
        // Without the key file it is what it is, as for PHP.
        EXPECT_EQ(phar.ErrorFlags(), 0u);
        continue;
      }
      EXPECT_EQ(phar.ErrorFlags(), kCrcError);
      EXPECT_EQ(phar.ArcText(kpidError), c.Error);
      EXPECT_EQ(phar.ArcNumber(kpidReadOnly), 1u);
      EXPECT_FALSE(phar.ArcText(kpidSignature).has_value());
    }
  }
  // Every digest type, and a key file that holds no key: PHP refuses on the file alone.
  for (UInt32 type : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(type);
    TPharBuilder b;
    b.Signed = true;
    b.SignatureType = type;
    for (const std::vector<Byte> *k : {&key, static_cast<const std::vector<Byte> *>(nullptr)}) {
      const std::vector<Byte> garbage = Text("no key\n");
      TPharUnderTest phar;
      ASSERT_EQ(Open(phar, b.Build(), k ? k : &garbage), kS_OK);
      EXPECT_EQ(phar.ErrorFlags(), kCrcError);
      const std::optional<std::wstring> error = phar.ArcText(kpidError);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->rfind(k ? required + L"the archive's signature is a digest, "
                               : std::wstring(L"x.phar.pubkey is not a PEM public key"),
                             0),
                0u)
          << *error;
    }
  }
}

// The pinned key of the "pk" option: only an OpenSSL signature that it verifies passes,
// whatever lies beside the archive; its file failing to read is an error of its own.
TEST_F(OpenSSLSignatureTest, PinnedKey) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha512.phar");
  const std::vector<Byte> &key = Key("sig_openssl_sha512.phar.pubkey");
  const std::vector<Byte> &other = Key("other_key.pubkey");
  TTempFolder folder("kav-pinned");
  auto file = [&](const char *name, const std::vector<Byte> &bytes) {
    const std::filesystem::path path = folder.Path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.wstring();
  };
  const std::wstring pinned = file("publisher.pub", key);
  const std::wstring rsaForm = file("publisher.rsa.pub", Key("rsa_form.pubkey"));
  const std::wstring wrong = file("other.pub", other);
  const std::wstring missing = (folder.Path() / "none.pub").wstring();
  const std::wstring directory = folder.Path().wstring();
  TPharBuilder digest;
  digest.Signed = true;
  struct Case {
    const char *What;
    std::vector<Byte> Bytes;
    std::wstring Pinned;
    const std::vector<Byte> *Beside;
    std::wstring Error;  // empty: verified with the pinned key
  } cases[] = {
      {"the signer's key", good, pinned, nullptr, L""},
      {"the signer's key in PKCS #1 form", good, rsaForm, nullptr, L""},
      {"the same key beside", good, pinned, &key, L""},
      {"another key", good, wrong, nullptr,
       L"The OpenSSL signature does not match the public key in " + wrong},
      {"another key beside", good, pinned, &other,
       L"The public key file x.phar.pubkey beside the archive holds another key than " + pinned},
      {"a digest", digest.Build(), pinned, nullptr,
       L"The public key in " + pinned +
           L" requires an OpenSSL signature, but the archive's signature is a digest, SHA256"},
      {"no such file", good, missing, nullptr, L"There is no public key file " + missing},
      {"a file that cannot be read", good, directory, nullptr,
       L"The public key file " + directory + L" could not be read"},
  };
  std::wstring fingerprint;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TPharUnderTest phar;
    ASSERT_EQ(phar.SetTextOption(L"pk", c.Pinned), kS_OK);
    ASSERT_EQ(Open(phar, c.Bytes, c.Beside), kS_OK);
    if (c.Error.empty()) {
      EXPECT_EQ(phar.ErrorFlags(), 0u);
      EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), 0u);
      EXPECT_EQ(phar.ArcText(kpidVerifiedWith), c.Pinned);
      // The same key in either form has one fingerprint.
      const std::optional<std::wstring> print = phar.ArcText(kpidKeyFingerprint);
      ASSERT_TRUE(print.has_value());
      if (fingerprint.empty()) fingerprint = *print;
      EXPECT_EQ(*print, fingerprint);
    } else {
      EXPECT_EQ(phar.ErrorFlags(), kCrcError);
      EXPECT_EQ(phar.ArcText(kpidError), c.Error);
      EXPECT_FALSE(phar.ArcText(kpidVerifiedWith).has_value());
      EXPECT_EQ(phar.ArcNumber(kpidReadOnly), 1u);
    }
  }
  ASSERT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  // Another key beside an archive, without the option, has a fingerprint of its own.
  TPharUnderTest beside;
  ASSERT_EQ(Open(beside, good, &key), kS_OK);
  EXPECT_EQ(beside.ArcText(kpidKeyFingerprint), fingerprint);
  // The option holds until the host sets the options anew; an open does not clear it.
  TPharUnderTest again;
  ASSERT_EQ(again.SetTextOption(L"pk", wrong), kS_OK);
  ASSERT_EQ(Open(again, good, nullptr), kS_OK);
  EXPECT_EQ(again.ErrorFlags(), kCrcError);
  again.Archive->Close();
  ASSERT_EQ(Open(again, good, nullptr), kS_OK);
  EXPECT_EQ(again.ErrorFlags(), kCrcError);
  ASSERT_EQ(again.SetTextOption(L"cp", L"65001"), kE_INVALIDARG);  // a number, not a text
  ASSERT_EQ(again.SetCodePage(65001), kS_OK);
  ASSERT_EQ(Open(again, good, nullptr), kS_OK);
  EXPECT_EQ(again.ErrorFlags(), 0u);
}

// The key check hashes the signed bytes with the open's progress, and a cancel there is the
// host's answer, as in the digest check.
TEST_F(OpenSSLSignatureTest, ProgressAndCancelDuringTheCheck) {
  const std::vector<Byte> &good = Archive("sig_openssl.phar");
  const std::vector<Byte> &key = Key("sig_openssl.phar.pubkey");
  {
    TPharUnderTest phar;
    ASSERT_EQ(Open(phar, good, &key), kS_OK);
    const UInt64 signedBytes = good.size() - 12 - SignatureLength(good);
    ASSERT_FALSE(phar.Callback->Totals.empty());
    EXPECT_EQ(phar.Callback->Totals.back().Bytes, signedBytes);
    ASSERT_FALSE(phar.Callback->Completions.empty());
    EXPECT_EQ(phar.Callback->Completions.back().Bytes, signedBytes);
  }
  TPharUnderTest phar;
  phar.Stream = MakeHost<TMemoryInStream>(good);
  phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
  phar.Callback->AddNeighbour(L"x.phar.pubkey", key);
  phar.Callback->AbortFrom(1);
  const UInt64 maxCheck = 0;
  EXPECT_EQ(phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get()), kE_ABORT);
  EXPECT_EQ(phar.Count(), 0u);
}

// A read failure of the archive during the check counts as a mismatch, as for a digest.
TEST_F(OpenSSLSignatureTest, ReadFailureDuringTheCheckCountsAsAMismatch) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha512.phar");
  const std::vector<Byte> &key = Key("sig_openssl_sha512.phar.pubkey");
  UInt32 reads = 0;
  {
    TPharUnderTest probe;
    ASSERT_EQ(Open(probe, good, &key), kS_OK);
    ASSERT_EQ(probe.ErrorFlags(), 0u);
    reads = probe.Stream->ReadCalls;
  }
  // The last reads are the signature and the hashing pass; failing either is a mismatch.
  for (UInt32 call : {reads, reads - 1}) {
    SCOPED_TRACE(call);
    TPharUnderTest phar;
    phar.Stream = MakeHost<TMemoryInStream>(good);
    phar.Stream->Faults.Transfer = TCallFault::At(call, kE_FAIL);
    phar.Callback = MakeHost<TOpenCallback>(L"x.phar");
    phar.Callback->AddNeighbour(L"x.phar.pubkey", key);
    const UInt64 maxCheck = 0;
    ASSERT_EQ(phar.Archive->Open(phar.Stream.Get(), &maxCheck, phar.Callback.Get()), kS_OK);
    EXPECT_EQ(phar.ErrorFlags(), kCrcError);
    EXPECT_FALSE(phar.ArcText(kpidVerifiedWith).has_value());
    EXPECT_EQ(phar.ArcText(kpidError),
              L"The OpenSSL signature could not be checked with the public key in x.phar.pubkey: "
              L"the signed bytes could not be read or hashed");
  }
}

// The private key is not ours: a verified archive is refused for updates as an unchecked one
// is (whose refusal the writer's tests pin down), before anything is written.
TEST_F(OpenSSLSignatureTest, VerifiedOrNotTheArchiveIsNotUpdated) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha256.phar");
  const std::vector<Byte> &key = Key("sig_openssl_sha256.phar.pubkey");
  std::vector<HRESULT> refusals;
  for (bool withKey : {true, false}) {
    SCOPED_TRACE(withKey);
    TPharUnderTest phar;
    ASSERT_EQ(Open(phar, good, withKey ? &key : nullptr), kS_OK);
    EXPECT_EQ(phar.ArcText(kpidVerifiedWith).has_value(), withKey);
    THostRef<IOutArchive> out;
    ASSERT_EQ(phar.Archive->QueryInterface(IOutArchive::iid, out.OutVoid()), kS_OK);
    std::vector<TUpdateItem> items;
    for (UInt32 i = 0; i < phar.Count(); ++i) items.push_back(TUpdateItem::Kept(i));
    auto callback = MakeHost<TUpdateCallback>(items);
    auto written = MakeHost<TMemoryOutStream>();
    refusals.push_back(
        out->UpdateItems(written.Get(), static_cast<UInt32>(items.size()), callback.Get()));
    EXPECT_LT(refusals.back(), 0);
    EXPECT_TRUE(written->Data.empty());
    EXPECT_TRUE(callback->InfoRequests.empty());
  }
  EXPECT_EQ(refusals[0], refusals[1]);
}

}  // namespace
}  // namespace testhost
