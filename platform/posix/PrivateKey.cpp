/*
 * Decodes a DER private key into an OpenSSL EVP_PKEY, signs finished digests with it and exports
 * its public half. Load picks the decoder by format and keeps the result in Key as an integer,
 * where 0 means no key; signing and export then work from that handle and return false while it is
 * 0. Wiping memory and reading the first bytes of a file stand beside the class as free functions.
 */
#include "platform/PrivateKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>

#include "platform/FileStart.h"
#include "platform/Platform.h"
#include "platform/posix/OpenSSLKeys.h"

namespace platform {
namespace {

// OpenSSL 3.2 and later sign an EC key with the nonce of RFC 6979 when asked, so that the
// same bytes get the same signature, as with RSA; older versions sign with a random nonce
// and ignore the request.
void AskDeterministicNonce(EVP_PKEY_CTX *context, EVP_PKEY *key) noexcept {
  if (EVP_PKEY_is_a(key, "EC") != 1) return;
  unsigned int deterministic = 1;
  // The array keeps the address of the local, not its value, so the variable has to live until the
  // set call returns.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("nonce-type", &deterministic),
                         OSSL_PARAM_construct_end()};
  (void)EVP_PKEY_CTX_set_params(context, params);
}

// An EncryptedPrivateKeyInfo decrypted into the key; Invalid when it is no such structure.
PrivateKeyLoad DecryptPkcs8(const Byte *der, size_t size, const std::string *passphrase,
                            EVP_PKEY *&key) {
  const unsigned char *p = der;
  X509_SIG *sealed = d2i_X509_SIG(nullptr, &p, static_cast<long>(size));
  if (sealed == nullptr) return PrivateKeyLoad::Invalid;
  // The decoder moved p past the structure it read, so p short of the end means trailing bytes.
  if (p != der + size) {
    X509_SIG_free(sealed);
    return PrivateKeyLoad::Invalid;
  }
  // Asked after the parse, so that bytes of another structure give Invalid and not a request for a
  // passphrase. An empty passphrase is not null and gets tried.
  if (passphrase == nullptr) {
    X509_SIG_free(sealed);
    return PrivateKeyLoad::NeedsPassphrase;
  }
  PKCS8_PRIV_KEY_INFO *info = PKCS8_decrypt(sealed, passphrase->data(),
                                            static_cast<int>(passphrase->size()));
  X509_SIG_free(sealed);
  // A wrong passphrase decrypts to bytes that are not a key (or fail the padding check).
  if (info == nullptr) return PrivateKeyLoad::WrongPassphrase;
  key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return key != nullptr ? PrivateKeyLoad::Loaded : PrivateKeyLoad::Invalid;
}

}  // namespace

PrivateKey::~PrivateKey() { Release(); }

void PrivateKey::Release() noexcept {
  // EVP_PKEY_free ignores null, so this also works before any load; zeroing Key keeps a second
  // Release from freeing the key twice.
  EVP_PKEY_free(AsKey(Key));
  Key = 0;
}

PrivateKeyLoad PrivateKey::Load(PrivateKeyFormat format, const Byte *der, size_t size,
                                const std::string *passphrase) noexcept {
  // The old key goes first, so a failed load leaves the object with no key.
  Release();
  // The upper limit keeps the casts to long below from overflowing where long has 32 bits.
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return PrivateKeyLoad::Invalid;
  EVP_PKEY *key = nullptr;
  PrivateKeyLoad result = PrivateKeyLoad::Invalid;
  const unsigned char *p = der;
  switch (format) {
    case PrivateKeyFormat::EncryptedPkcs8:
      result = DecryptPkcs8(der, size, passphrase, key);
      break;
    case PrivateKeyFormat::Pkcs8:
    case PrivateKeyFormat::RsaPkcs1:
    case PrivateKeyFormat::EcSec1: {
      const int type = format == PrivateKeyFormat::RsaPkcs1  ? EVP_PKEY_RSA
                       : format == PrivateKeyFormat::EcSec1 ? EVP_PKEY_EC
                                                            : EVP_PKEY_NONE;
      // PKCS #8 names its key type inside, so OpenSSL detects it; for the other two the format
      // itself fixes the type.
      key = type == EVP_PKEY_NONE ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(size))
                                  : d2i_PrivateKey(type, nullptr, &p, static_cast<long>(size));
      // Bytes after the key are not part of a key file.
      if (key != nullptr && p != der + size) {
        EVP_PKEY_free(key);
        key = nullptr;
      }
      result = key != nullptr ? PrivateKeyLoad::Loaded : PrivateKeyLoad::Invalid;
      break;
    }
  }
  ERR_clear_error();
  if (result == PrivateKeyLoad::Loaded) Key = reinterpret_cast<std::uintptr_t>(key);
  return result;
}

bool PrivateKey::SignDigest(DigestAlgorithm algorithm, const Byte *digest, UInt32 digestSize,
                            std::vector<Byte> &signature) const noexcept {
  signature.clear();
  const EVP_MD *md = KeyDigest(algorithm);
  if (Key == 0 || md == nullptr || digest == nullptr) return false;
  // The digest must have the algorithm's exact size: SHA-256 takes 32 bytes, and 20 are refused.
  if (static_cast<int>(digestSize) != EVP_MD_get_size(md)) return false;
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(AsKey(Key), nullptr);
  if (context == nullptr) return false;
  size_t length = 0;
  bool signed_ = false;
  try {
    const bool ready =
        EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, md) == 1;
    if (ready) AskDeterministicNonce(context, AsKey(Key));
    // The call without a buffer yields the largest size the signature can take, the second the
    // size it has. A DER signature of a P-256 key may take up to 72 bytes and come out at 70,
    // hence the second resize.
    if (ready && EVP_PKEY_sign(context, nullptr, &length, digest, digestSize) == 1) {
      signature.resize(length);
      signed_ = EVP_PKEY_sign(context, signature.data(), &length, digest, digestSize) == 1;
      signature.resize(signed_ ? length : 0);
    }
  } catch (...) {
    signed_ = false;
    signature.clear();
  }
  // Placed after the try block, so the context is freed even when a resize throws.
  EVP_PKEY_CTX_free(context);
  ERR_clear_error();
  return signed_;
}

bool PrivateKey::PublicKeyInfo(std::vector<Byte> &der) const noexcept {
  return PublicKeyInfoDer(AsKey(Key), der);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void Wipe(void *data, size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

KeyFileRead ReadFileStart(const std::wstring &path, char *buffer, size_t capacity,
                          size_t &got) noexcept {
  got = 0;
  std::string name;
  try {
    if (!WideToMultiByte(0, path, name)) return KeyFileRead::Missing;
  } catch (...) {
    return KeyFileRead::Unreadable;
  }
  std::FILE *file = std::fopen(name.c_str(), "rb");
  // ENOTDIR means that a parent in the path is no directory, so the file cannot exist; other
  // failures, such as EACCES, count as unreadable.
  if (file == nullptr) return errno == ENOENT || errno == ENOTDIR ? KeyFileRead::Missing
                                                                   : KeyFileRead::Unreadable;
  got = std::fread(buffer, 1, capacity, file);
  // A short count alone may just be the end of the file; ferror tells the two apart and has to be
  // asked before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? KeyFileRead::Unreadable : KeyFileRead::Read;
}

}  // namespace platform
