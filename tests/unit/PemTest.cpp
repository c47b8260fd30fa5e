// The PEM armour of a public key: what counts as a key block, and the base64 inside it.
#include <gtest/gtest.h>

#include <string>

#include "phar/sign/OpenSSLSignature.h"
#include "phar/format/SignatureKind.h"
#include "utils/Pem.h"

namespace {

std::string Block(const std::string &body) {
  return "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n";
}

// What OpenSSL's PEM reader (and so PHP) takes, checked against `openssl pkey -pubin` and
// PHP's openssl_pkey_get_public: a byte-order mark at the very start, any lines before a
// block, LF or CR LF line ends, spaces and control characters after the BEGIN and END
// lines; and past a block it cannot use it goes on to the next.
TEST(Pem, PublicKeyBlocks) {
  using platform::PublicKeyFormat;
  constexpr PublicKeyFormat kInfo = PublicKeyFormat::SubjectPublicKeyInfo;
  constexpr PublicKeyFormat kRsa = PublicKeyFormat::RsaPublicKey;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string rsa = "-----BEGIN RSA PUBLIC KEY-----\nBAUG\n-----END RSA PUBLIC KEY-----\n";
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nBwgJ\n-----END CERTIFICATE-----\n";
  const std::string crlf = "-----BEGIN PUBLIC KEY-----\r\nAQID\r\nBAUG\r\n-----END PUBLIC KEY-----\r\n";
  struct TKey {
    std::string Der;
    PublicKeyFormat Format = kInfo;
  };
  const TKey k123{"\x01\x02\x03"};
  const TKey k456{"\x04\x05\x06"};
  struct Case {
    const char *What;
    std::string Text;
    std::vector<TKey> Keys;
  } cases[] = {
      {"one group", Block("AQID"), {k123}},
      {"two bytes, one pad", Block("AQI="), {{"\x01\x02"}}},
      {"one byte, two pads", Block("AQ=="), {{"\x01"}}},
      {"no pads", Block("AQ"), {{"\x01"}}},
      {"lines and CR LF", crlf, {{"\x01\x02\x03\x04\x05\x06"}}},
      {"spaces and tabs", Block(" AQ\tID "), {k123}},
      {"a blank line after BEGIN", Block("\nAQID"), {k123}},
      {"no line end at the very end", "-----BEGIN PUBLIC KEY-----\nAQID\n-----END PUBLIC KEY-----", {k123}},
      {"text around the block", "key of x\n" + Block("AQID") + "trailing", {k123}},
      {"control characters and NUL in the lines before", std::string("\x01\x02 x\n\0\n", 7) + Block("AQID"),
       {k123}},
      {"two blocks in order", Block("AQID") + Block("BAUG"), {k123, k456}},
      {"all of the alphabet", Block("+/+/"), {{"\xFB\xFF\xBF"}}},
      {"PKCS #1 RSA key", rsa, {{"\x04\x05\x06", kRsa}}},
      {"RSA key first", rsa + Block("AQID"), {{"\x04\x05\x06", kRsa}, k123}},
      {"certificate skipped", certificate + Block("AQID"), {k123}},
      {"certificate alone", certificate, {}},
      // Notepad's "UTF-8 with BOM", also with its CR LF line ends and a line of text.
      {"byte-order mark", bom + Block("AQID"), {k123}},
      {"byte-order mark and CR LF", bom + crlf, {{"\x01\x02\x03\x04\x05\x06"}}},
      {"byte-order mark and text", bom + "my key\r\n" + Block("AQID"), {k123}},
      {"byte-order mark on a later line", "x\n" + bom + Block("AQID"), {}},
      {"two byte-order marks", bom + bom + Block("AQID"), {}},
      {"UTF-16 byte-order mark", "\xFF\xFE" + Block("AQID"), {}},
      {"spaces after BEGIN and END", "-----BEGIN PUBLIC KEY-----  \t\nAQID\n-----END PUBLIC KEY----- \n",
       {k123}},
      {"a control character after BEGIN", "-----BEGIN PUBLIC KEY-----\x01\nAQID\n-----END PUBLIC KEY-----\n",
       {k123}},
      {"DEL after BEGIN", "-----BEGIN PUBLIC KEY-----\x7F\nAQID\n-----END PUBLIC KEY-----\n", {}},
      {"text after BEGIN", "-----BEGIN PUBLIC KEY-----x\nAQID\n-----END PUBLIC KEY-----\n", {}},
      {"text after END", "-----BEGIN PUBLIC KEY-----\nAQID\n-----END PUBLIC KEY-----x\n", {}},
      // A block that is not base64 is passed over, as OpenSSL does.
      {"bad block, then a good one", Block("!!!!") + Block("AQID"), {k123}},
      {"a block without END takes the next block's END", "-----BEGIN PUBLIC KEY-----\nAAAA\n" + Block("AQID"),
       {}},
      {"CR line ends only", "-----BEGIN PUBLIC KEY-----\rAQID\r-----END PUBLIC KEY-----\r", {}},
      {"empty body", Block(""), {}},
      {"character outside base64", Block("AQ*D"), {}},
      {"data after padding", Block("AQ==AQID"), {}},
      {"three pads", Block("AQ==="), {}},
      {"one character left", Block("AQIDB"), {}},
      {"pad in a full group", Block("AQID===="), {}},
      {"a header line", Block("Comment: x\n\nAQID"), {}},
      {"no end line", "-----BEGIN PUBLIC KEY-----\nAQID\n", {}},
      {"end of another label", "-----BEGIN PUBLIC KEY-----\nAQID\n-----END RSA PUBLIC KEY-----\n", {}},
      {"end before begin", "-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\nAQID\n", {}},
      {"all on one line", "-----BEGIN PUBLIC KEY-----AQID-----END PUBLIC KEY-----", {}},
      {"begin inside a line", "x -----BEGIN PUBLIC KEY-----\nAQID\n-----END PUBLIC KEY-----\n", {}},
      {"a space before BEGIN", " " + Block("AQID"), {}},
      {"end inside a line", "-----BEGIN PUBLIC KEY-----\nAQID -----END PUBLIC KEY-----\n", {}},
      {"label with two spaces", "-----BEGIN PUBLIC  KEY-----\nAQID\n-----END PUBLIC  KEY-----\n", {}},
      {"private key", "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n", {}},
      {"nothing", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<TPemPublicKey> keys = FindPemPublicKeys(c.Text);
    ASSERT_EQ(keys.size(), c.Keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(std::string(keys[i].Der.begin(), keys[i].Der.end()), c.Keys[i].Der);
      EXPECT_EQ(keys[i].Format, c.Keys[i].Format);
    }
  }
}

std::string Labelled(const std::string &label, const std::string &body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

TEST(Pem, PrivateKeyBlocks) {
  using platform::PrivateKeyFormat;
  struct Case {
    const char *What;
    std::string Text;
    TPemPrivateKey Result;
    std::string Der;
    PrivateKeyFormat Format = PrivateKeyFormat::Pkcs8;
  } cases[] = {
      {"PKCS #8", Labelled("PRIVATE KEY", "AQID"), TPemPrivateKey::kPrivateKey, "\x01\x02\x03"},
      {"PKCS #1", Labelled("RSA PRIVATE KEY", "BAUG"), TPemPrivateKey::kPrivateKey, "\x04\x05\x06",
       PrivateKeyFormat::RsaPkcs1},
      {"SEC 1", Labelled("EC PRIVATE KEY", "AQID"), TPemPrivateKey::kPrivateKey, "\x01\x02\x03",
       PrivateKeyFormat::EcSec1},
      {"encrypted PKCS #8", Labelled("ENCRYPTED PRIVATE KEY", "AQID"), TPemPrivateKey::kPrivateKey,
       "\x01\x02\x03", PrivateKeyFormat::EncryptedPkcs8},
      {"after a public key", Block("BAUG") + Labelled("PRIVATE KEY", "AQID"),
       TPemPrivateKey::kPrivateKey, "\x01\x02\x03"},
      {"only a public key", Block("AQID"), TPemPrivateKey::kPublicKey, ""},
      {"old PEM encryption",
       Labelled("RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAQID"),
       TPemPrivateKey::kOldEncryption, ""},
      // Read as the public keys are: a byte-order mark and CR LF, as Notepad saves it.
      {"byte-order mark and CR LF",
       "\xEF\xBB\xBF-----BEGIN PRIVATE KEY-----\r\nAQID\r\n-----END PRIVATE KEY-----\r\n",
       TPemPrivateKey::kPrivateKey, "\x01\x02\x03"},
      {"bad base64", Labelled("PRIVATE KEY", "AQ*D"), TPemPrivateKey::kNone, ""},
      {"no END line", "-----BEGIN PRIVATE KEY-----\nAQID\n", TPemPrivateKey::kNone, ""},
      {"a certificate", Labelled("CERTIFICATE", "AQID"), TPemPrivateKey::kNone, ""},
      {"nothing", "", TPemPrivateKey::kNone, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<Byte> der{9};
    PrivateKeyFormat format = PrivateKeyFormat::RsaPkcs1;
    EXPECT_EQ(DecodePemPrivateKey(c.Text, der, format), c.Result);
    EXPECT_EQ(std::string(der.begin(), der.end()), c.Der);
    if (c.Result == TPemPrivateKey::kPrivateKey) EXPECT_EQ(format, c.Format);
  }
}

TEST(OpenSSLSignature, TypesAndLengths) {
  struct Type {
    UInt32 Code;
    platform::DigestAlgorithm Digest;
  } types[] = {{0x10, platform::DigestAlgorithm::SHA1},
               {0x11, platform::DigestAlgorithm::SHA256},
               {0x12, platform::DigestAlgorithm::SHA512}};
  for (const Type &t : types) {
    const TPharSignatureKind *row = FindOpenSSLSignatureType(t.Code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Digest, t.Digest);
  }
  for (UInt32 other : {0u, 1u, 2u, 3u, 4u, 0x13u, 0x100u}) EXPECT_EQ(FindOpenSSLSignatureType(other), nullptr);

  struct Length {
    UInt32 Length;
    UInt64 FileSize;
    bool Plausible;
  } lengths[] = {
      {256, 1000, true},      {988, 1000, true},      {989, 1000, false},
      {0, 1000, false},       {0x10000, 0x20000, true}, {0x10001, 0x20000, false},
      {0xFFFFFFFF, ~0ull, false}, {1, 12, false},     {1, 13, true},  {1, 5, false},
  };
  for (const Length &l : lengths) {
    SCOPED_TRACE(l.Length);
    EXPECT_EQ(IsPlausibleOpenSSLSignatureLength(l.Length, l.FileSize), l.Plausible);
  }
}

}  // namespace
