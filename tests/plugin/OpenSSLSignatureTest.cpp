// OpenSSL-signed archives made by PHP (types 16, 17 and 18), verified with the public key
// that the host's volume callback hands out as "<archive>.pubkey": intact, tampered, with a
// wrong key, without a key, with a key file that is no key, with a key saved as editors save
// it, and with a broken trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "PharReaderSupport.h"
#include "ReferenceArchives.h"
#include "host/UpdateCallback.h"

namespace testhost {
namespace {

constexpr PROPID kpidVerifiedWith = 0x10002;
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
        {"not PEM", good, &notPem, 0, kUnsupportedFeature, L"x.phar.pubkey is not a PEM public key",
         nullptr},
        {"bad base64", good, &badBase64, 0, kUnsupportedFeature, L"is not a PEM public key", nullptr},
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
      // A key is asked for, by the archive's name, only where the trailer is whole.
      const bool asked = std::count(phar.Callback->VolumeRequests.begin(),
                                    phar.Callback->VolumeRequests.end(), L"x.phar.pubkey") == 1;
      EXPECT_EQ(asked, c.Errors != kHeadersError);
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
    // The signature flag cleared: an unsigned archive, with the old trailer as bytes after
    // the entry data, as PHP's reader would take it too (it refuses unsigned archives only
    // by its phar.require_hash setting).
    if (phar.ArcText(kpidMethod) == L"Store") continue;
    ++tried;
    const bool verified = phar.ArcText(kpidVerifiedWith).has_value();
    EXPECT_FALSE(verified) << "byte " << at;
    EXPECT_FALSE(verified || (phar.ErrorFlags() == 0 && phar.ArcNumber(kpidWarningFlags) == 0u))
        << "byte " << at << " changed and the archive opens clean";
    if (HasFailure()) break;
  }
  EXPECT_GT(tried, good.size() / every / 2);
}

// A key file that the host hands out but cannot read is no key: the archive is unchecked.
TEST_F(OpenSSLSignatureTest, KeyFileThatFailsToReadLeavesTheSignatureUnchecked) {
  const std::vector<Byte> &good = Archive("sig_openssl_sha256.phar");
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
      EXPECT_EQ(phar.ErrorFlags(), 0u);
      EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), kUnsupportedFeature);
      EXPECT_EQ(phar.ArcText(kpidWarning),
                L"The OpenSSL signature was not checked: x.phar.pubkey could not be read");
      EXPECT_FALSE(phar.ArcText(kpidVerifiedWith).has_value());
    }
  }
  // A key file far longer than any key is not read as one.
  std::vector<Byte> huge = Key("sig_openssl_sha256.phar.pubkey");
  huge.resize(0x10001, '\n');
  TPharUnderTest phar;
  ASSERT_EQ(Open(phar, good, &huge), kS_OK);
  EXPECT_EQ(phar.ArcNumber(kpidWarningFlags), kUnsupportedFeature);
  EXPECT_EQ(phar.ArcText(kpidWarning),
            L"The OpenSSL signature was not checked: x.phar.pubkey is not a PEM public key");
  // One byte less is read as a key file.
  huge.resize(0x10000);
  TPharUnderTest fits;
  ASSERT_EQ(Open(fits, good, &huge), kS_OK);
  EXPECT_EQ(fits.ErrorFlags(), 0u);
  EXPECT_EQ(fits.ArcNumber(kpidWarningFlags), 0u);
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
