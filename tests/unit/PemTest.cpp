// The PEM armour of a public key: what counts as a key block, and the base64 inside it.
#include <gtest/gtest.h>

#include <string>

#include "phar/OpenSSLSignature.h"
#include "phar/SignatureKind.h"
#include "utils/Pem.h"

namespace {

std::string Block(const std::string &body) {
  return "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n";
}

TEST(Pem, PublicKeyBlocks) {
  using platform::PublicKeyFormat;
  constexpr PublicKeyFormat kInfo = PublicKeyFormat::SubjectPublicKeyInfo;
  constexpr PublicKeyFormat kRsa = PublicKeyFormat::RsaPublicKey;
  const std::string rsa = "-----BEGIN RSA PUBLIC KEY-----\nBAUG\n-----END RSA PUBLIC KEY-----\n";
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nBwgJ\n-----END CERTIFICATE-----\n";
  struct Case {
    const char *What;
    std::string Text;
    bool Ok;
    std::string Der;
    PublicKeyFormat Format = kInfo;
  } cases[] = {
      {"one group", Block("AQID"), true, "\x01\x02\x03"},
      {"two bytes, one pad", Block("AQI="), true, "\x01\x02"},
      {"one byte, two pads", Block("AQ=="), true, "\x01"},
      {"no pads", Block("AQ"), true, "\x01"},
      {"lines and CR LF", "-----BEGIN PUBLIC KEY-----\r\nAQID\r\nBAUG\r\n-----END PUBLIC KEY-----\r\n",
       true, "\x01\x02\x03\x04\x05\x06"},
      {"spaces and tabs", Block(" AQ\tID "), true, "\x01\x02\x03"},
      {"no line end at the very end", "-----BEGIN PUBLIC KEY-----\nAQID\n-----END PUBLIC KEY-----",
       true, "\x01\x02\x03"},
      {"text around the block", "key of x\n" + Block("AQID") + "trailing", true, "\x01\x02\x03"},
      {"second block ignored", Block("AQID") + Block("BAUG"), true, "\x01\x02\x03"},
      {"all of the alphabet", Block("+/+/"), true, "\xFB\xFF\xBF"},
      {"PKCS #1 RSA key", rsa, true, "\x04\x05\x06", kRsa},
      {"RSA key first", rsa + Block("AQID"), true, "\x04\x05\x06", kRsa},
      {"certificate skipped", certificate + Block("AQID"), true, "\x01\x02\x03"},
      {"certificate alone", certificate, false, ""},
      {"empty body", Block(""), false, ""},
      {"character outside base64", Block("AQ*D"), false, ""},
      {"data after padding", Block("AQ==AQID"), false, ""},
      {"three pads", Block("AQ==="), false, ""},
      {"one character left", Block("AQIDB"), false, ""},
      {"pad in a full group", Block("AQID===="), false, ""},
      {"no end line", "-----BEGIN PUBLIC KEY-----\nAQID\n", false, ""},
      {"end of another label", "-----BEGIN PUBLIC KEY-----\nAQID\n-----END RSA PUBLIC KEY-----\n",
       false, ""},
      {"end before begin", "-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\nAQID\n", false, ""},
      {"all on one line", "-----BEGIN PUBLIC KEY-----AQID-----END PUBLIC KEY-----", false, ""},
      {"begin inside a line", "x -----BEGIN PUBLIC KEY-----\nAQID\n-----END PUBLIC KEY-----\n",
       false, ""},
      {"end inside a line", "-----BEGIN PUBLIC KEY-----\nAQID -----END PUBLIC KEY-----\n", false, ""},
      {"label with two spaces", "-----BEGIN PUBLIC  KEY-----\nAQID\n-----END PUBLIC  KEY-----\n",
       false, ""},
      {"private key", "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n", false, ""},
      {"nothing", "", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<Byte> der{9};
    PublicKeyFormat format = kRsa;
    EXPECT_EQ(DecodePemPublicKey(c.Text, der, format), c.Ok);
    EXPECT_EQ(std::string(der.begin(), der.end()), c.Der);
    if (c.Ok) EXPECT_EQ(format, c.Format);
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
