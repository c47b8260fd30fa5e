// The DER public key the platform writes for a loaded key: from either PEM form of the public
// key and from the private key alike, and byte for byte what `openssl pkey -pubout -outform
// DER` writes, whose SHA-256 is the fingerprint the listing shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testhost/Sha256.h"
#include "testhost/TestKeys.h"
#include "platform/PrivateKey.h"
#include "platform/PublicKey.h"
#include "utils/Pem.h"

namespace {

// The test key (testhost/TestKeys.h), its public key in both PEM forms, and the
// SHA-256 of `openssl pkey -in key.pem -pubout -outform DER`.
const char *const kKey = testhost::kTestRsaKey;
const char *const kPublicKey = testhost::kTestRsaPublicKey;
const char kRsaPublicKey[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIGJAoGBALBOmMrJ/BmqZFQOkEz5nuW0DKjn1ypIbRWtyNTRLRkwATHBs57RCgEL\n"
    "J6obpPpdCv77IU1e9Idlo7QtqrFgAW0qzTqrJ/DLxPIDIl7kSwc5eUhdrMZO2oWW\n"
    "dScv0tq8YhsbNk0lIepsdoXlE7pQG5835NJx134b0y2ltQIrtKkLAgMBAAE=\n"
    "-----END RSA PUBLIC KEY-----\n";
const char kFingerprint[] = "f00efaf66bd90dfec9abe0d8decefcf300b6f781e51fb105c92ff70e04bfc014";

std::string Hex(const std::vector<Byte> &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string text;
  for (Byte b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
  return text;
}

std::vector<Byte> InfoOfPublicKey(const char *pem) {
  const std::vector<TPemPublicKey> blocks = FindPemPublicKeys(pem);
  EXPECT_EQ(blocks.size(), 1u);
  if (blocks.empty()) return {};
  platform::PublicKey key;
  EXPECT_TRUE(key.Load(blocks[0].Format, blocks[0].Der.data(), blocks[0].Der.size()));
  std::vector<Byte> info;
  EXPECT_TRUE(key.SubjectPublicKeyInfo(info));
  return info;
}

TEST(PublicKeyInfo, SameBytesFromEitherFormAndFromThePrivateKey) {
  const std::vector<TPemPublicKey> blocks = FindPemPublicKeys(kPublicKey);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<Byte> &asWritten = blocks[0].Der;
  EXPECT_EQ(InfoOfPublicKey(kPublicKey), asWritten);
  EXPECT_EQ(InfoOfPublicKey(kRsaPublicKey), asWritten);

  std::vector<Byte> der;
  platform::PrivateKeyFormat format = platform::PrivateKeyFormat::Pkcs8;
  ASSERT_EQ(DecodePemPrivateKey(kKey, der, format), TPemPrivateKey::kPrivateKey);
  platform::PrivateKey key;
  ASSERT_EQ(key.Load(format, der.data(), der.size(), nullptr), platform::PrivateKeyLoad::Loaded);
  std::vector<Byte> info;
  ASSERT_TRUE(key.PublicKeyInfo(info));
  EXPECT_EQ(info, asWritten);
  EXPECT_EQ(Hex(testhost::Sha256(info)), kFingerprint);
}

TEST(PublicKeyInfo, NoKeyNoBytes) {
  platform::PublicKey publicKey;
  std::vector<Byte> info{1, 2, 3};
  EXPECT_FALSE(publicKey.SubjectPublicKeyInfo(info));
  EXPECT_TRUE(info.empty());
  platform::PrivateKey privateKey;
  info = {1};
  EXPECT_FALSE(privateKey.PublicKeyInfo(info));
  EXPECT_TRUE(info.empty());
}

}  // namespace
