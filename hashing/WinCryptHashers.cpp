/*
 * Computes digests with CryptoAPI hash objects. A hasher acquires its provider by name and type,
 * creates a hash in it on Init, feeds it in Update and reads the value in Final. The derived
 * classes only supply provider, type and algorithm. Failures are not reported by these calls;
 * HasherCanHash tells whether a hash object exists.
 */
#include "hashing/WinCryptHashers.h"

#include <cstring>
#include <utility>

namespace {

const wchar_t kBaseProvider[] = L"Microsoft Base Cryptographic Provider v1.0";
const wchar_t kAesProvider[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
const wchar_t kAesProviderBeforeVista[] =
    L"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
const wchar_t kProviderKeyPrefix[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

}  // namespace

// Null and hashers without the state interface count as able to hash.
bool HasherCanHash(IHasher *hasher) {
  TkavRef<Ikav7zHasherState> state;
  if (hasher == nullptr ||
      hasher->QueryInterface(Ikav7zHasherState::iid, reinterpret_cast<void **>(state.Out())) != kS_OK ||
      !state)
    return true;
  return state->CanHash();
}

std::wstring AesProviderName() {
  return platform::IsWindowsVistaOrLater() ? kAesProvider : kAesProviderBeforeVista;
}

// Reads the Type value under the provider's own registry key, so the type belongs to the very name
// given to AcquireCryptContext.
UInt32 ReadProviderType(const std::wstring &providerName) {
  return platform::ReadRegistryDWord(platform::RegistryRoot::LocalMachine,
                                     kProviderKeyPrefix + providerName, L"Type", 0);
}

Tkav7zWinCryptHasher::Tkav7zWinCryptHasher(std::wstring providerName, UInt32 providerType,
                                           UInt32 algId)
    : ProviderName(std::move(providerName)), ProviderType(providerType), AlgId(algId) {
  Init();
  if (HashHandle != 0) {
    Byte size[4] = {};
    UInt32 length = sizeof(size);
    // DigestSize is set only when the provider answers with exactly 4 bytes; otherwise it stays 0
    // and Final writes nothing.
    if (platform::GetCryptHashParam(HashHandle, platform::kHpHashSize, size, length) &&
        length == sizeof(size))
      std::memcpy(&DigestSize, size, sizeof(size));
  }
}

Tkav7zWinCryptHasher::~Tkav7zWinCryptHasher() {
  DestroyHash();
  if (Provider != 0) {
    platform::ReleaseCryptContext(Provider);
    Provider = 0;
  }
}

void Tkav7zWinCryptHasher::DestroyHash() noexcept {
  if (HashHandle == 0) return;
  platform::DestroyCryptHash(HashHandle);
  HashHandle = 0;
}

// The old hash is dropped first, so a failed Init leaves no earlier data to go on with. A provider
// that could not be acquired is tried again on the next Init.
void Tkav7zWinCryptHasher::Init() {
  DestroyHash();
  if (Provider == 0 &&
      !platform::AcquireCryptContext(Provider, nullptr, ProviderName.c_str(), ProviderType,
                                     platform::kCryptSilent))
    Provider = 0;
  if (Provider != 0 && !platform::CreateCryptHash(Provider, AlgId, HashHandle)) HashHandle = 0;
}

void Tkav7zWinCryptHasher::Update(const void *data, UInt32 size) {
  if (size > 0 && HashHandle != 0) static_cast<void>(platform::HashCryptData(HashHandle, data, size));
}

void Tkav7zWinCryptHasher::Final(Byte *digest) {
  if (DigestSize == 0) return;
  std::memset(digest, 0, DigestSize);
  if (HashHandle == 0) return;
  UInt32 length = DigestSize;
  static_cast<void>(platform::GetCryptHashParam(HashHandle, platform::kHpHashVal, digest, length));
}

Tkav7zWinCryptMD5Hasher::Tkav7zWinCryptMD5Hasher()
    : Tkav7zWinCryptHasher(kBaseProvider, platform::kProvRsaFull, platform::kCalgMd5) {}

Tkav7zWinCryptSHA1Hasher::Tkav7zWinCryptSHA1Hasher()
    : Tkav7zWinCryptHasher(kBaseProvider, platform::kProvRsaFull, platform::kCalgSha1) {}

// Name and type both come from AesProviderName, so they describe the same provider.
Tkav7zWinCryptSHA256Hasher::Tkav7zWinCryptSHA256Hasher()
    : Tkav7zWinCryptHasher(AesProviderName(), ReadProviderType(AesProviderName()),
                           platform::kCalgSha256) {}

Tkav7zWinCryptSHA512Hasher::Tkav7zWinCryptSHA512Hasher()
    : Tkav7zWinCryptHasher(AesProviderName(), ReadProviderType(AesProviderName()),
                           platform::kCalgSha512) {}
