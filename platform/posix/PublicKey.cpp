/*
 * Decodes a DER public key into an OpenSSL EVP_PKEY and checks signatures over finished digests
 * with it. Load replaces the key held in Key, where 0 means none, and the object owns it until
 * Release; checking and export return false without one.
 */
#include "platform/PublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/posix/OpenSSLKeys.h"

namespace platform {

PublicKey::~PublicKey() { Release(); }

void PublicKey::Release() noexcept {
  EVP_PKEY_free(AsKey(Key));
  Key = 0;
}

bool PublicKey::Load(PublicKeyFormat format, const Byte *der, size_t size) noexcept {
  Release();
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return false;
  const unsigned char *p = der;
  // A SubjectPublicKeyInfo names its algorithm, while the other form is a bare RSA key, so its
  // type is passed in.
  EVP_PKEY *key = format == PublicKeyFormat::SubjectPublicKeyInfo
                      ? d2i_PUBKEY(nullptr, &p, static_cast<long>(size))
                      : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(size));
  if (key == nullptr) {
    ERR_clear_error();
    return false;
  }
  // Bytes after the key are not part of a key file.
  if (p != der + size) {
    EVP_PKEY_free(key);
    return false;
  }
  Key = reinterpret_cast<std::uintptr_t>(key);
  return true;
}

bool PublicKey::VerifyDigestSignature(DigestAlgorithm algorithm, const Byte *digest,
                                      UInt32 digestSize, const Byte *signature,
                                      size_t signatureSize) const noexcept {
  const EVP_MD *md = KeyDigest(algorithm);
  if (Key == 0 || md == nullptr || digest == nullptr || signature == nullptr) return false;
  if (static_cast<int>(digestSize) != EVP_MD_get_size(md)) return false;
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(AsKey(Key), nullptr);
  if (context == nullptr) return false;
  // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and may return a negative value on
  // error; comparing with 1 keeps an error from counting as a match.
  bool verified = EVP_PKEY_verify_init(context) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
                  EVP_PKEY_verify(context, signature, signatureSize, digest, digestSize) == 1;
  EVP_PKEY_CTX_free(context);
  // A failed check leaves its reasons queued; they are of no use to the next caller.
  if (!verified) ERR_clear_error();
  return verified;
}

bool PublicKey::SubjectPublicKeyInfo(std::vector<Byte> &der) const noexcept {
  return PublicKeyInfoDer(AsKey(Key), der);
}

}  // namespace platform
