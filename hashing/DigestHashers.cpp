/*
 * Feeds data to a digest object of the platform's service through Init, Update and Final. The
 * constructor already runs Init, and the derived classes only choose the algorithm. Service
 * failures are not passed on, so HasherCanHash is how a caller learns that there is no digest
 * object.
 */
#include "hashing/DigestHashers.h"

#include <cstring>
#include <utility>

bool HasherCanHash(IHasher *hasher) {
  TkavRef<Ikav7zHasherState> state;
  if (hasher == nullptr ||
      hasher->QueryInterface(Ikav7zHasherState::iid, reinterpret_cast<void **>(state.Out())) != kS_OK ||
      !state)
    return true;
  return state->CanHash();
}

Tkav7zDigestHasher::Tkav7zDigestHasher(platform::DigestSource source) : Source(std::move(source)) {
  // The size is read from a live digest object, so Init comes first. It is read only here: a later
  // Init that fails leaves DigestSize as it was.
  Init();
  UInt32 size = 0;
  if (HashHandle != 0 && platform::GetDigestSize(HashHandle, size)) DigestSize = size;
}

Tkav7zDigestHasher::~Tkav7zDigestHasher() {
  // The digest object goes before the service that made it.
  DestroyHash();
  if (Service != 0) {
    platform::CloseDigestService(Service);
    Service = 0;
  }
}

void Tkav7zDigestHasher::DestroyHash() noexcept {
  if (HashHandle == 0) return;
  platform::DestroyDigest(HashHandle);
  HashHandle = 0;
}

void Tkav7zDigestHasher::Init() {
  DestroyHash();
  if (Service == 0 && !platform::OpenDigestService(Source, Service)) Service = 0;
  if (Service != 0 && !platform::CreateDigest(Service, Source, HashHandle)) HashHandle = 0;
}

void Tkav7zDigestHasher::Update(const void *data, UInt32 size) {
  if (size > 0 && HashHandle != 0) static_cast<void>(platform::UpdateDigest(HashHandle, data, size));
}

void Tkav7zDigestHasher::Final(Byte *digest) {
  if (DigestSize == 0) return;
  // Without a digest object the caller gets zeros, not what its buffer held.
  std::memset(digest, 0, DigestSize);
  if (HashHandle == 0) return;
  UInt32 length = DigestSize;
  static_cast<void>(platform::FinishDigest(HashHandle, digest, length));
}

Tkav7zMD5Hasher::Tkav7zMD5Hasher()
    : Tkav7zDigestHasher(platform::DigestSourceFor(platform::DigestAlgorithm::MD5)) {}

Tkav7zSHA1Hasher::Tkav7zSHA1Hasher()
    : Tkav7zDigestHasher(platform::DigestSourceFor(platform::DigestAlgorithm::SHA1)) {}

Tkav7zSHA256Hasher::Tkav7zSHA256Hasher()
    : Tkav7zDigestHasher(platform::DigestSourceFor(platform::DigestAlgorithm::SHA256)) {}

Tkav7zSHA512Hasher::Tkav7zSHA512Hasher()
    : Tkav7zDigestHasher(platform::DigestSourceFor(platform::DigestAlgorithm::SHA512)) {}
