// Signing with a private key file (the "k" option): every OpenSSL type, checked by the
// plug-in's own reader with the public key beside the archive; every refusal before the
// output gets a byte; updates of a signed archive; a signing failure at the very end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AllocationFaults.h"
#include "ReferenceArchives.h"
#include "TempFolder.h"
#include "WriterHost.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

constexpr PROPID kpidVerifiedWith = 0x10002;

// Throwaway keys made for this test with openssl: a 1024-bit RSA key, its public key, the
// same key encrypted with the password "s3cret", and a 512-bit key, too small for SHA-512.
const char kKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBALBOmMrJ/BmqZFQO\n"
    "kEz5nuW0DKjn1ypIbRWtyNTRLRkwATHBs57RCgELJ6obpPpdCv77IU1e9Idlo7Qt\n"
    "qrFgAW0qzTqrJ/DLxPIDIl7kSwc5eUhdrMZO2oWWdScv0tq8YhsbNk0lIepsdoXl\n"
    "E7pQG5835NJx134b0y2ltQIrtKkLAgMBAAECgYAFH/O/CUoDsPlDnDzDkAn3YVlw\n"
    "23RcrUhGdgu9a+skrUmLmbbP6gGhcCKSBkWwZV35dXFNX3I6MVEl3qH0j/bamhyB\n"
    "42rSuZIPNRFCnz/tFo55806Oc17mdtW/Mr0m2KnrM+OKxPUDWnzMc6p413C46GA2\n"
    "Ocx2fYW2N7+ATDcmuQJBAOaIZFs0mnQVuOKRGJocZkKBu3Dq+kC7cxwfVJNk/36a\n"
    "NHxZXxmcrcVNS8fZgkVVNbXBpaZfLv5N7u3ImrGOP4UCQQDDyKrIQyRMj0UR/cN3\n"
    "ZUb/W3aldz87Ohr6xvgJ54dpN9wqHkk5X9YviiAdpAtwSwBoUdwHclt7BidGI37D\n"
    "doNPAkAjGwoNSYlrvBMXjXjtnv2DizX8EAxj5ye0VKEQgQTXRqxPc1ykDdP4g7jS\n"
    "ijDoVf2D3CVZnI0PdNa5px7Hgx3xAkAC2A9jCValpg8iy8TjHx2A6Bs5HBpXCekK\n"
    "a4l+21YkOSOBmR8HLlU2K5N72r4vy2ceHNJNaWPazaQUaL+Wp0oRAkEAt4foj3Bi\n"
    "cRpa7xEvBjN8JHtorj6EKxvYBm3TtaKy30oDGkr3BMP2VGho3k+21TgLWTxemV0k\n"
    "GzfJ2kAg/6dAjQ==\n"
    "-----END PRIVATE KEY-----\n";
const char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCwTpjKyfwZqmRUDpBM+Z7ltAyo\n"
    "59cqSG0VrcjU0S0ZMAExwbOe0QoBCyeqG6T6XQr++yFNXvSHZaO0LaqxYAFtKs06\n"
    "qyfwy8TyAyJe5EsHOXlIXazGTtqFlnUnL9LavGIbGzZNJSHqbHaF5RO6UBufN+TS\n"
    "cdd+G9MtpbUCK7SpCwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char kEncryptedKey[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQInAuREL9mx5oCAgPo\n"
    "MAwGCCqGSIb3DQIJBQAwHQYJYIZIAWUDBAEqBBAtuEtd8C9BLTrU0AX5PLadBIIC\n"
    "gHqOLBs2HZktjfVkZDpPQjp0KN1pCMmL1pdbb17m5a1CtX5FF2utuQy5QH1tZPuh\n"
    "LwKzp34IAZNRggLoDXMYUTwmQlLK9pKHEtUW2AXJS4FcxvgBNMGwHyYdbs03kGO5\n"
    "Zk+/iVR91TaRiEK/zv67v++cHDqWqZzS8P+qV9dkM8Rd90lrYx0m0wg+gmQsJPYT\n"
    "bo6DWZDCkk09FMtj1Rswz6HG7UHmvYOpkAZAIalVk1okvhpZoGssPL8B2CwUqK63\n"
    "FUeUrqtOFOHgxGL9LUiqtQAYRWkjYQp29G/tB89hI3jV+GcNLqkhEQ1vOCGxtyh0\n"
    "jc7beePZZCI20/cZccJ9uCUFsUrlIO/07o/gDHBU/hmLaOicDwxhB3JbuAm+moHO\n"
    "iPnJ2qa4OVZ9Z+MnxB1TR/ziA4sVkQGibR7sdJ1OcMHeG0hI3Nj0A2kU8IcSXwXa\n"
    "Z60fmarh69UdrPJ0mZTBcdkIFUgMo2ap3txMzs6AjJEbmZudaBQwr58f3vn9ALQs\n"
    "Wqt3LZauzB/xNfMuhyHjWoefobKBSi3Xrfv8kXx2mts6Gavd/CKfAmObvyeRM/w6\n"
    "xqEbmlUogvYzweMFRGgCoR6o2WeWY2+9ZxdFkgyNbbhYvlDc2XA21gOH+/fw84gs\n"
    "mJXrJweR52yf20mXMSb9N36PrOpv6irHNhmfWpNCg5AM9j3Bv2ZxFtDkWKWaWMkS\n"
    "+xZA+CzHQq3Qcmlgc4F30bfhgNEWNrVg4Nvpx8vcpiqeSPk/hEEbG5+AL7A9bEEy\n"
    "UUGEs0m/EiIzRYhdzh74y9vqEbc5PAJmy/kKleIT82zrUTBn14X7DjsWq+Iyxz7a\n"
    "1o0TeUDLOswOAULc16LLmgo=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
const char kSmallKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIBVAIBADANBgkqhkiG9w0BAQEFAASCAT4wggE6AgEAAkEAvWgPhjZMDgdSMNjZ\n"
    "Kz7TsYWCsR5Yu6MMRyU6nNkdbUzjWWctuuIWyeWbRZ9S+EB8xPIxVumvXVevymmO\n"
    "p/DZsQIDAQABAkAlxq5p90Rd++nRoj5WGLbCDj3Ns57A9bkKK4uwIsFyve2SQPek\n"
    "Dzo6YJzn1gynvw56qsJcPKQYVvjPUZ+thnERAiEA+Jub+k3wyLYnMBTYdX+J3LXn\n"
    "sG1/6IRQL8qcRUk11x0CIQDDCdBBhsc65CeRHlkPYQVQkThaMQ5smVEeTUXkqMfE\n"
    "pQIhALc5kHqo6NY0kas5IdNvPP8CvhBkk4mdwq+GZygVbe3tAiBww4S/ze/0caMa\n"
    "uSQeyyZqfXvKUaCYU1BeJ6koWhkd7QIgMQaYTb0RznYfSVG7qB1lM/OVu6LAH5gP\n"
    "I3ozb8JNmk8=\n"
    "-----END PRIVATE KEY-----\n";

#ifdef _WIN32
constexpr HRESULT kMissingFile = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kNoPrivateKey = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT kCannotSign = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032u);
#else
constexpr HRESULT kMissingFile = static_cast<HRESULT>(0x88000002u);
constexpr HRESULT kNoPrivateKey = static_cast<HRESULT>(0x8800007Eu);
constexpr HRESULT kCannotSign = static_cast<HRESULT>(0x8800005Au);
constexpr HRESULT kNoPassword = static_cast<HRESULT>(0x8800000Du);
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x88000081u);
#endif

UInt32 U32At(const std::vector<Byte> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<UInt32>(b[at + 3]) << 24;
}

class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    Temp.emplace("kav-signing-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    Keys = NewTempFolder("kav-signing-keys");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Keys, ignored);
    Temp.reset();
  }

  std::wstring KeyFile(const char *name, const std::string &text) {
    const fs::path path = Keys / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.wstring();
  }

  // Opens the bytes as x.phar on the handler, with the public key beside it when asked.
  static HRESULT OpenSigned(THandler &h, const std::vector<Byte> &bytes, bool publicKey = true) {
    h.OldArchive = MakeHost<TMemoryInStream>(bytes);
    auto open = MakeHost<TOpenCallback>(L"x.phar");
    if (publicKey) open->AddNeighbour(L"x.phar.pubkey", Bytes(kPublicKey));
    const UInt64 maxCheck = 0;
    return h.In->Open(h.OldArchive.Get(), &maxCheck, open.Get());
  }

  static std::wstring ArcText(THandler &h, PROPID id) {
    THostValue v;
    h.In->GetArchiveProperty(id, v.Ptr());
    return v->vt == VT_BSTR ? HostBstrText(v->bstrVal) : std::wstring();
  }
  static UInt32 ErrorFlags(THandler &h) {
    THostValue v;
    h.In->GetArchiveProperty(kpidErrorFlags, v.Ptr());
    return v->vt == VT_UI4 ? v->ulVal : 0;
  }

  // Our reader verifies the signature with the public key beside the archive.
  static void ExpectVerified(const std::vector<Byte> &bytes, const std::wstring &method) {
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(OpenSigned(h, bytes), kS_OK);
    EXPECT_EQ(ErrorFlags(h), 0u);
    EXPECT_EQ(ArcText(h, kpidVerifiedWith), L"x.phar.pubkey");
    EXPECT_EQ(ArcText(h, kpidMethod), method);
  }

  std::optional<TTempFolder> Temp;
  fs::path Keys;
};

TEST_F(Signing, EveryTypeIsSignedAndVerifies) {
  const std::wstring key = KeyFile("key.pem", kKey);
  struct Case {
    std::optional<std::wstring> Word;
    UInt32 Type;
    const wchar_t *Method;
  } cases[] = {
      {L"openssl", 0x10, L"Store OPENSSL"},
      {L"OpenSSL_SHA256", 0x11, L"Store OPENSSL_SHA256"},
      {L"openssl_sha512", 0x12, L"Store OPENSSL_SHA512"},
      {std::nullopt, 0x11, L"Store OPENSSL_SHA256"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    std::vector<TOption> options = {TOption::Str(L"k", key)};
    if (c.Word) options.push_back(TOption::Str(L"h", *c.Word));
    const TWritten w = WriteNew({Plain(L"a.txt", "hello"), Plain(L"b/c.txt", "more")}, options);
    ASSERT_EQ(w.Result, kS_OK);
    const std::vector<Byte> &b = w.Bytes;
    ASSERT_GT(b.size(), 12u + 128u);
    EXPECT_EQ(Text(std::vector<Byte>(b.end() - 4, b.end())), "GBMB");
    EXPECT_EQ(U32At(b, b.size() - 8), c.Type);
    EXPECT_EQ(U32At(b, b.size() - 12), 128u);  // a 1024-bit key signs in 128 bytes
    ExpectVerified(b, c.Method);
    // A changed data byte (the last before the signature) no longer verifies.
    std::vector<Byte> changed = b;
    changed[b.size() - 12 - 128 - 1] ^= 1;
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(OpenSigned(h, changed), kS_OK);
    EXPECT_NE(ErrorFlags(h), 0u);
  }
}

TEST_F(Signing, RefusedBeforeTheOutputGetsAByte) {
  struct Case {
    const char *What;
    std::vector<TOption> Options;
    HRESULT Expected;
    std::optional<std::wstring> Password;
  };
  const std::wstring key = KeyFile("key.pem", kKey);
#ifdef _WIN32
  const HRESULT noPassword = kNotSupported, wrongPassword = kNotSupported;
#else
  const HRESULT noPassword = kNoPassword, wrongPassword = kWrongPassword;
#endif
  const std::vector<Case> cases = {
      {"missing file", {TOption::Str(L"k", (Keys / "none.pem").wstring())}, kMissingFile},
      {"no key in it", {TOption::Str(L"k", KeyFile("garbage.pem", "not a key\n"))}, kNoPrivateKey},
      {"a public key", {TOption::Str(L"k", KeyFile("key.pub", kPublicKey))}, kNoPrivateKey},
      {"a broken key",
       {TOption::Str(L"k", KeyFile("broken.pem", "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n"))},
       kNoPrivateKey},
      {"old PEM encryption",
       {TOption::Str(L"k", KeyFile("old.pem", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                                              "DEK-Info: AES-128-CBC,00\n\nAQID\n-----END RSA PRIVATE KEY-----\n"))},
       static_cast<HRESULT>(kSymbolicLinkRefusal)},
      {"too small for SHA-512",
       {TOption::Str(L"k", KeyFile("small.pem", kSmallKey)), TOption::Str(L"h", L"openssl_sha512")},
       kCannotSign},
      {"an OpenSSL type without a key", {TOption::Str(L"h", L"openssl")}, kE_INVALIDARG},
      {"a key with a digest type", {TOption::Str(L"k", key), TOption::Str(L"h", L"sha256")}, kE_INVALIDARG},
      {"encrypted, no password", {TOption::Str(L"k", KeyFile("enc.pem", kEncryptedKey))}, noPassword},
      {"encrypted, wrong password", {TOption::Str(L"k", KeyFile("enc.pem", kEncryptedKey))}, wrongPassword,
       L"secret"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.SetOptions(c.Options), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a.txt", "hello")});
    callback->PasswordGiven = c.Password.has_value();
    callback->Password = c.Password.value_or(L"");
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected);
    EXPECT_TRUE(out->Data.empty());
    EXPECT_TRUE(callback->InfoRequests.empty());
  }
}

TEST_F(Signing, EncryptedKeyTakesTheHostsPassword) {
  THandler h;
  ASSERT_TRUE(h.Ready());
  ASSERT_EQ(h.SetOptions({TOption::Str(L"k", KeyFile("enc.pem", kEncryptedKey))}), kS_OK);
  auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a.txt", "hello")});
  callback->PasswordGiven = true;
  callback->Password = L"s3cret";
  auto out = MakeHost<TMemoryOutStream>();
  const HRESULT hr = h.Update(callback.Get(), out.Get());
#ifdef _WIN32
  // The CryptoAPI has no way to decrypt a PKCS #8 key.
  EXPECT_EQ(hr, kNotSupported);
  EXPECT_TRUE(out->Data.empty());
#else
  ASSERT_EQ(hr, kS_OK);
  EXPECT_EQ(callback->PasswordRequests, 1u);
  ExpectVerified(out->Data, L"Store OPENSSL_SHA256");
#endif
}

TEST_F(Signing, UpdatesOfASignedArchive) {
  const std::wstring key = KeyFile("key.pem", kKey);
  const TWritten signedOnce = WriteNew({Plain(L"a.txt", "hello")}, {TOption::Str(L"k", key),
                                                                     TOption::Str(L"h", L"openssl_sha512")});
  ASSERT_EQ(signedOnce.Result, kS_OK);
  std::vector<Byte> tampered = signedOnce.Bytes;
  tampered[tampered.size() - 20] ^= 1;  // a signature byte
  struct Case {
    const char *What;
    const std::vector<Byte> *Archive;
    bool PublicKey, WithKey;
    HRESULT Expected;
  } cases[] = {
      {"verified, with the key", &signedOnce.Bytes, true, true, kS_OK},
      {"unchecked, with the key", &signedOnce.Bytes, false, true, kS_OK},
      {"verified, without the key", &signedOnce.Bytes, true, false, kReadOnlyArchiveRefusal},
      {"unchecked, without the key", &signedOnce.Bytes, false, false, kReadOnlyArchiveRefusal},
      {"tampered, with the key", &tampered, true, true, kReadOnlyArchiveRefusal},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(OpenSigned(h, *c.Archive, c.PublicKey), kS_OK);
    if (c.WithKey) ASSERT_EQ(h.SetOptions({TOption::Str(L"k", key)}), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(
        std::vector<TUpdateItem>{TUpdateItem::Kept(0), TUpdateItem::Kept(1), Plain(L"new.txt", "new")});
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected);
    if (c.Expected == kS_OK) {
      // The old archive's type is kept.
      ExpectVerified(out->Data, L"Store OPENSSL_SHA512");
    } else {
      EXPECT_TRUE(out->Data.empty());
    }
  }
}

// The signature is made after every other byte has gone out: when it fails, the update
// fails (the host then drops what it received) and no temporary file stays behind. Where the
// plug-in allocates through this program's operator new (Linux) the last allocations are the
// signature's; elsewhere they are the test host's, whose output then fails at the end.
TEST_F(Signing, FailureAtTheSignatureLeavesNoTraces) {
  if (UnderValgrind()) GTEST_SKIP() << "valgrind supplies its own operator new";
  const std::wstring key = KeyFile("key.pem", kKey);
  // Bigger than the 16 MiB of entry data kept in memory, so that a temporary file exists.
  const std::string big(17 * 1024 * 1024, 'z');
  auto attempt = [&](std::uint64_t failAt, size_t &written) {
    THandler h;
    EXPECT_TRUE(h.Ready());
    EXPECT_EQ(h.SetOptions({TOption::Str(L"k", key)}), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"big", big)});
    callback->Items[0].SequentialStream = true;
    auto out = MakeHost<TMemoryOutStream>();
    TAllocationFaults::Arm(failAt);
    const HRESULT hr = h.Update(callback.Get(), out.Get());
    TAllocationFaults::Disarm();
    written = out->Data.size();
    return hr;
  };
  const size_t before = TempTraces(Temp->Path());
  size_t written = 0;
  ASSERT_EQ(attempt(0, written), kS_OK);
  const std::uint64_t count = TAllocationFaults::Counted();
  if (count == 0) GTEST_SKIP() << "the plug-in does not allocate through this program's operator new";
  // The last allocations of the update, back to the first that comes after the data: the
  // signature's and what follows it. The test host's own bookkeeping may take a few of them.
  bool afterTheData = false;
  for (std::uint64_t k = count; !afterTheData && k + 32 > count && k > 0; --k) {
    SCOPED_TRACE(k);
    const HRESULT hr = attempt(k, written);
    if (!TAllocationFaults::Hit()) continue;
    EXPECT_LT(hr, 0);
    EXPECT_EQ(TempTraces(Temp->Path()), before);
    if (written > big.size()) afterTheData = true;
  }
  EXPECT_TRUE(afterTheData) << "no allocation after the data was written failed";
}

}  // namespace
}  // namespace testhost
