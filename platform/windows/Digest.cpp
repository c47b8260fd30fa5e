/*
 * Computes digests through CryptoAPI and prepares hash objects for signing and checking.
 * DigestSourceFor picks a provider and algorithm, OpenDigestService acquires that provider, and
 * CreateDigest makes a hash that is updated, finished and destroyed before the service is closed.
 * The provider for SHA-2 depends on the Windows version, and its type comes from the registry.
 * Failures come back as false, 0 or a default value, and a failed open or create sets the handle
 * to 0.
 */
#include "platform/Digest.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/windows/Crypt.h"

namespace platform {
namespace {

const wchar_t kBaseProvider[] = L"Microsoft Base Cryptographic Provider v1.0";
const wchar_t kAesProvider[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
const wchar_t kAesProviderBeforeVista[] =
    L"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
const wchar_t kProviderKeyPrefix[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

}  // namespace

UInt32 CryptAlgId(DigestAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case DigestAlgorithm::MD5: return kCalgMd5;
    case DigestAlgorithm::SHA1: return kCalgSha1;
    case DigestAlgorithm::SHA256: return kCalgSha256;
    case DigestAlgorithm::SHA512: return kCalgSha512;
  }
  // Reached only by a value outside the enumeration; 0 is no algorithm, so creating a hash with it
  // fails.
  return 0;
}

std::uintptr_t DigestHash(std::uintptr_t provider, DigestAlgorithm algorithm, const Byte *digest,
                          UInt32 digestSize) noexcept {
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(static_cast<HCRYPTPROV>(provider), CryptAlgId(algorithm), 0, 0, &hash))
    return 0;
  DWORD size = 0, sizeLength = sizeof size;
  // CryptSetHashParam takes no length and reads as many bytes as the algorithm's digest has, so
  // the size must match first: a 20-byte digest offered as SHA-256 is refused, since 32 bytes
  // would be read. On success the hash passes to the caller.
  if (CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE *>(&size), &sizeLength, 0) &&
      size == digestSize && CryptSetHashParam(hash, HP_HASHVAL, const_cast<BYTE *>(digest), 0))
    return hash;
  CryptDestroyHash(hash);
  return 0;
}

std::wstring AesProviderName() {
  return IsWindowsVistaOrLater() ? kAesProvider : kAesProviderBeforeVista;
}

UInt32 ReadProviderType(const std::wstring &providerName) {
  // The provider's name is itself the last part of the registry key. A missing entry gives type 0,
  // with which acquiring the provider fails.
  return ReadRegistryDWord(RegistryRoot::LocalMachine, kProviderKeyPrefix + providerName, L"Type",
                           0);
}

DigestSource DigestSourceFor(DigestAlgorithm algorithm) {
  // The base provider offers MD5 and SHA-1 but not SHA-2, so the other algorithms need the AES
  // provider and its lookups.
  if (algorithm == DigestAlgorithm::MD5 || algorithm == DigestAlgorithm::SHA1)
    return DigestSource{kBaseProvider, kProvRsaFull, CryptAlgId(algorithm)};
  const std::wstring aes = AesProviderName();
  return DigestSource{aes, ReadProviderType(aes), CryptAlgId(algorithm)};
}

bool OpenDigestService(const DigestSource &source, DigestServiceHandle &service) noexcept {
  HCRYPTPROV handle = 0;
  // CRYPT_SILENT keeps the provider from showing any window; an operation that would need one
  // fails instead.
  const DWORD flags = CRYPT_SILENT;
  BOOL ok = CryptAcquireContextW(&handle, nullptr, source.ProviderName.c_str(),
                                 source.ProviderType, flags);
  if (!ok) {
    DWORD err = GetLastError();
    // Only a missing or unusable key container is worth a second attempt, which creates one. The
    // silent flag is kept for it.
    if (err == static_cast<DWORD>(NTE_BAD_KEYSET) || err == static_cast<DWORD>(NTE_KEYSET_NOT_DEF))
      ok = CryptAcquireContextW(&handle, nullptr, source.ProviderName.c_str(), source.ProviderType,
                                flags | CRYPT_NEWKEYSET);
  }
  service = ok ? handle : 0;
  return ok != FALSE;
}

void CloseDigestService(DigestServiceHandle service) noexcept {
  if (service != 0) CryptReleaseContext(service, 0);
}

bool CreateDigest(DigestServiceHandle service, const DigestSource &source,
                  DigestHandle &digest) noexcept {
  HCRYPTHASH handle = 0;
  // The zero key makes this a plain hash, as MD5 and the SHA family take none.
  BOOL ok = CryptCreateHash(service, source.AlgId, 0, 0, &handle);
  digest = ok ? handle : 0;
  return ok != FALSE;
}

// Gives the digest's length in bytes, such as 64 for SHA-512, so that a caller can size the buffer
// for FinishDigest. It does not finish the hash, and size stays untouched on failure.
bool GetDigestSize(DigestHandle digest, UInt32 &size) noexcept {
  DWORD value = 0;
  DWORD length = sizeof(value);
  if (!CryptGetHashParam(digest, HP_HASHSIZE, reinterpret_cast<BYTE *>(&value), &length, 0) ||
      length != sizeof(value))
    return false;
  size = value;
  return true;
}

bool UpdateDigest(DigestHandle digest, const void *data, UInt32 size) noexcept {
  return CryptHashData(digest, static_cast<const BYTE *>(data), size, 0) != FALSE;
}

bool FinishDigest(DigestHandle digest, Byte *data, UInt32 &length) noexcept {
  // Reading the value finishes the hash, and CryptoAPI then refuses further data for it. The
  // length goes in as the buffer's room and comes back as the size reported, even on failure.
  DWORD len = length;
  BOOL ok = CryptGetHashParam(digest, HP_HASHVAL, data, &len, 0);
  length = len;
  return ok != FALSE;
}

void DestroyDigest(DigestHandle digest) noexcept {
  if (digest != 0) CryptDestroyHash(digest);
}

UInt32 ReadRegistryDWord(RegistryRoot, const std::wstring &subKey, const std::wstring &valueName,
                         UInt32 defaultValue) noexcept {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return defaultValue;
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The size passed in limits the write to the four bytes of value; a longer entry makes the query
  // fail and so gives the default.
  LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  // A value of another length than four bytes would leave part of the number undefined.
  return status == ERROR_SUCCESS && size == sizeof(value) ? value : defaultValue;
}

bool IsWindowsVistaOrLater() noexcept {
  // GetVersionEx lies to programs without a compatibility manifest; ntdll tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Each lookup that fails counts as an older Windows, which makes AesProviderName choose the
  // prototype name.
  if (ntdll == nullptr) return false;
  auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (getVersion == nullptr) return false;
  RTL_OSVERSIONINFOW info{};
  // RtlGetVersion expects the structure's size to be set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  return getVersion(&info) == 0 && info.dwMajorVersion >= 6;
}

}  // namespace platform
