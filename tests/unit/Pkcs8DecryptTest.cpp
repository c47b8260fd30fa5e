// The encrypted PKCS #8 reader of the Windows build: which structures it takes, which schemes
// it refuses as unsupported, and damaged ones. Real keys decrypting go through the plug-in
// (SigningTest); here the encrypted data need not decrypt.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/Pkcs8Decrypt.h"

namespace {

using platform::PrivateKeyLoad;
using TBytes = std::vector<Byte>;

// Writes one DER element: tag, length, content. Below 0x80 the length is one byte, from 0x80 to
// 0xFF it is 0x81 and one byte, and from 0x100 it is 0x82 and two bytes, high byte first. A
// content above 0xFFFF bytes would not fit this form; the structures built here are far shorter.
TBytes Tlv(Byte tag, const TBytes &content) {
  const size_t n = content.size();
  TBytes out;
  out.reserve(n + 4);
  out.push_back(tag);
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<Byte>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  // The low byte ends every form: it is the whole length for 32 bytes (20) and the last part for
  // 300 (82 01 2C).
  out.push_back(static_cast<Byte>(n));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
TBytes Seq(std::initializer_list<TBytes> parts) {
  TBytes content;
  for (const TBytes &p : parts) content.insert(content.end(), p.begin(), p.end());
  return Tlv(0x30, content);
}
TBytes Oid(const TBytes &value) { return Tlv(0x06, value); }
// The parentheses matter: they ask for n copies of fill. With n of 0 the element is still written,
// as 04 00.
TBytes Octets(size_t n, Byte fill = 0x5A) { return Tlv(0x04, TBytes(n, fill)); }

// These constants hold the content of an identifier only; Oid adds tag and length. kNull is the
// exception, a complete element that goes into Seq as it is.
const TBytes kPbes2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const TBytes kPbkdf2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
const TBytes kScrypt = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x04, 0x0B};
const TBytes kPbeSha1TripleDes = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x03};
const TBytes kHmacSha1 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const TBytes kHmacSha224 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x08};
const TBytes kHmacSha256 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
const TBytes kAes128 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
const TBytes kAes256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
const TBytes kDesEde3 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
const TBytes kNull = {0x05, 0x00};

// The defaults describe a structure the reader takes, so a case that changes one field shows what
// that field alone does.
struct TParts {
  TBytes Scheme = kPbes2;
  TBytes Kdf = kPbkdf2;
  // The content of an INTEGER, big-endian and signed: 08 00 is 2048. A count of 128 needs a
  // leading zero, because 80 alone would be negative.
  TBytes Iterations = {0x08, 0x00};
  std::optional<TBytes> KeyLength;
  // Without a value Build leaves the whole element out, which is how DER names the default PRF.
  std::optional<TBytes> Prf = kHmacSha256;
  TBytes Cipher = kAes256;
  // One AES block. The 3DES case sets 8, the block size of that cipher, so that it is the cipher
  // and not the IV that gets it refused.
  size_t IvSize = 16;
  size_t DataSize = 32;
};

// The order of salt, iterations, key length and PRF is fixed by the PBKDF2 parameters; the two
// optional ones are told apart by their tags, INTEGER and SEQUENCE. A changed scheme or KDF
// identifier keeps these same parameters, so the refusal of PBES1 and scrypt has to come from the
// identifier.
TBytes Build(const TParts &p) {
  TBytes kdfParams = Octets(8, 0x11);
  const TBytes iterations = Tlv(0x02, p.Iterations);
  kdfParams.insert(kdfParams.end(), iterations.begin(), iterations.end());
  if (p.KeyLength) {
    const TBytes length = Tlv(0x02, *p.KeyLength);
    kdfParams.insert(kdfParams.end(), length.begin(), length.end());
  }
  if (p.Prf) {
    const TBytes prf = Seq({Oid(*p.Prf), kNull});
    kdfParams.insert(kdfParams.end(), prf.begin(), prf.end());
  }
  return Seq({Seq({Oid(p.Scheme), Seq({Seq({Oid(p.Kdf), Tlv(0x30, kdfParams)}),
                                       Seq({Oid(p.Cipher), Octets(p.IvSize)})})}),
              Octets(p.DataSize, 0xC3)});
}

// Gives the result code alone; a null passphrase means that none was supplied.
PrivateKeyLoad Decrypt(const TBytes &der, const std::string *passphrase = nullptr) {
  TBytes info;
  return platform::DecryptPkcs8(der.data(), der.size(), passphrase, info);
}

// Without a passphrase a structure it takes asks for one; the others are refused before.
TEST(Pkcs8Decrypt, Structures) {
  // Each call starts from fresh defaults, so no change leaks from one case into the next.
  auto with = [](auto change) {
    TParts p;
    change(p);
    return Build(p);
  };
  // The outer length is left as it was in these two, so it promises one byte fewer, then one byte
  // more, than the buffer holds.
  TBytes trailing = Build({});
  trailing.push_back(0);
  TBytes truncated = Build({});
  truncated.pop_back();
  TBytes longLength = Build({});
  // The default content is 123 bytes, below 0x80, so byte 1 is the entire length field and can be
  // overwritten without moving anything.
  longLength[1] = 0x85;  // a length in five bytes
  struct Case {
    const char *What;
    TBytes Der;
    PrivateKeyLoad Expected;
  } cases[] = {
      {"PBKDF2 with SHA-256, AES-256", Build({}), PrivateKeyLoad::NeedsPassphrase},
      {"the default PRF (SHA-1), AES-128", with([](TParts &p) { p.Prf.reset(); p.Cipher = kAes128; }),
       PrivateKeyLoad::NeedsPassphrase},
      {"the key length given", with([](TParts &p) { p.KeyLength = TBytes{32}; }), PrivateKeyLoad::NeedsPassphrase},
      {"SHA-1 named", with([](TParts &p) { p.Prf = kHmacSha1; }), PrivateKeyLoad::NeedsPassphrase},
      {"iterations with a leading zero", with([](TParts &p) { p.Iterations = {0x00, 0x80}; }),
       PrivateKeyLoad::NeedsPassphrase},
      {"PBES1", with([](TParts &p) { p.Scheme = kPbeSha1TripleDes; }), PrivateKeyLoad::EncryptionUnsupported},
      {"scrypt", with([](TParts &p) { p.Kdf = kScrypt; }), PrivateKeyLoad::EncryptionUnsupported},
      {"3DES", with([](TParts &p) { p.Cipher = kDesEde3; p.IvSize = 8; }), PrivateKeyLoad::EncryptionUnsupported},
      {"HMAC-SHA224", with([](TParts &p) { p.Prf = kHmacSha224; }), PrivateKeyLoad::EncryptionUnsupported},
      {"a key length of another AES", with([](TParts &p) { p.KeyLength = TBytes{16}; }), PrivateKeyLoad::Invalid},
      {"no iterations", with([](TParts &p) { p.Iterations = {0x00}; }), PrivateKeyLoad::Invalid},
      {"negative iterations", with([](TParts &p) { p.Iterations = {0xFF}; }), PrivateKeyLoad::Invalid},
      {"iterations beyond 32 bits", with([](TParts &p) { p.Iterations = {0x01, 0, 0, 0, 0}; }),
       PrivateKeyLoad::Invalid},
      {"a short IV", with([](TParts &p) { p.IvSize = 8; }), PrivateKeyLoad::Invalid},
      {"data not in whole blocks", with([](TParts &p) { p.DataSize = 31; }), PrivateKeyLoad::Invalid},
      {"no data", with([](TParts &p) { p.DataSize = 0; }), PrivateKeyLoad::Invalid},
      {"a byte after the structure", trailing, PrivateKeyLoad::Invalid},
      {"the last byte missing", truncated, PrivateKeyLoad::Invalid},
      {"a length in five bytes", longLength, PrivateKeyLoad::Invalid},
      {"a PrivateKeyInfo", Seq({Tlv(0x02, {0}), Seq({Oid(kPbes2)}), Octets(4)}), PrivateKeyLoad::Invalid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Decrypt(c.Der), c.Expected);
  }
}

// Data no passphrase made: the padding (or the bytes inside it) gives the wrong one away, and
// nothing of what was decrypted is handed out.
TEST(Pkcs8Decrypt, WrongPassphrase) {
  // Salt, IV, data and passphrase are all fixed, so the outcome is the same on every run; random
  // data could now and then end in valid padding.
  const std::string passphrase = "s3cret";
  for (const TBytes &cipher : {kAes128, kAes256}) {
    TParts p;
    p.Cipher = cipher;
    const TBytes der = Build(p);
    TBytes info;
    EXPECT_EQ(platform::DecryptPkcs8(der.data(), der.size(), &passphrase, info),
              PrivateKeyLoad::WrongPassphrase);
    // Checked apart from the result, since a caller could otherwise pick up garbage left by the
    // failed attempt.
    EXPECT_TRUE(info.empty());
  }
}

}  // namespace
#endif
