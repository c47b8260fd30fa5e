/*
 * Computes digests with OpenSSL in the order open service, create, update, finish, destroy. The
 * service handle carries the EVP_MD pointer itself, which CreateDigest uses to initialise a
 * context of its own, so any number of digests can start from one service. Each digest handle is a
 * heap object that DestroyDigest must free.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "platform/posix/OpenSSLKeys.h"

namespace platform {
namespace {

// Value and Length hold the result after finishing, so FinishDigest can hand it out repeatedly
// although the context is finalised once.
struct Digest {
  EVP_MD_CTX *Context = nullptr;
  bool Finished = false;
  unsigned int Length = 0;
  Byte Value[EVP_MAX_MD_SIZE];
};

Digest *AsDigest(DigestHandle h) { return reinterpret_cast<Digest *>(h); }

}  // namespace

DigestSource DigestSourceFor(DigestAlgorithm algorithm) { return DigestSource{algorithm}; }

// OpenSSL's digests need no context of their own: the service is the algorithm.
bool OpenDigestService(const DigestSource &source, DigestServiceHandle &service) noexcept {
  service = reinterpret_cast<DigestServiceHandle>(EvpDigest(source.Algorithm));
  return service != 0;
}

void CloseDigestService(DigestServiceHandle) noexcept {}

bool CreateDigest(DigestServiceHandle service, const DigestSource &, DigestHandle &digest) noexcept {
  digest = 0;
  const EVP_MD *md = reinterpret_cast<const EVP_MD *>(service);
  if (md == nullptr) return false;
  Digest *d = new (std::nothrow) Digest;
  if (d == nullptr) return false;
  d->Context = EVP_MD_CTX_new();
  if (d->Context == nullptr || EVP_DigestInit_ex(d->Context, md, nullptr) != 1) {
    EVP_MD_CTX_free(d->Context);
    delete d;
    return false;
  }
  digest = reinterpret_cast<DigestHandle>(d);
  return true;
}

bool GetDigestSize(DigestHandle digest, UInt32 &size) noexcept {
  Digest *d = AsDigest(digest);
  if (d == nullptr) return false;
  size = static_cast<UInt32>(EVP_MD_CTX_get_size(d->Context));
  return true;
}

bool UpdateDigest(DigestHandle digest, const void *data, UInt32 size) noexcept {
  Digest *d = AsDigest(digest);
  if (d == nullptr || d->Finished) return false;
  return EVP_DigestUpdate(d->Context, data, size) == 1;
}

bool FinishDigest(DigestHandle digest, Byte *data, UInt32 &length) noexcept {
  Digest *d = AsDigest(digest);
  if (d == nullptr) return false;
  const UInt32 size = static_cast<UInt32>(EVP_MD_CTX_get_size(d->Context));
  // A null or short buffer gets the needed size in length and false, and the digest stays open:
  // for SHA-512, a length of 32 comes back as 64. Callers must not take false here as proof that
  // hashing failed.
  if (data == nullptr || length < size) {
    length = size;
    return false;
  }
  // From here on UpdateDigest refuses data, since the context has given its result.
  if (!d->Finished) {
    if (EVP_DigestFinal_ex(d->Context, d->Value, &d->Length) != 1) return false;
    d->Finished = true;
  }
  std::memcpy(data, d->Value, d->Length);
  length = d->Length;
  return true;
}

void DestroyDigest(DigestHandle digest) noexcept {
  Digest *d = AsDigest(digest);
  if (d == nullptr) return;
  EVP_MD_CTX_free(d->Context);
  delete d;
}

}  // namespace platform
