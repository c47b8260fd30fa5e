/*
 * Wraps CryptoAPI providers and hashes, a registry number lookup and a Windows version test in
 * functions that report failure by their result instead of throwing. A provider is acquired first,
 * hashes are created from it, fed and read, and the hashes are destroyed before the provider is
 * released. Handles are 0 after a failed acquisition or creation, and the release functions ignore
 * 0.
 */
#include "platform/Crypt.h"

#include <wincrypt.h>

namespace platform {

bool AcquireCryptContext(CryptProviderHandle &provider, const wchar_t *container,
                         const wchar_t *providerName, UInt32 providerType, UInt32 flags) noexcept {
  HCRYPTPROV handle = 0;
  BOOL ok = CryptAcquireContextW(&handle, container, providerName, providerType, flags);
  if (!ok) {
    DWORD err = GetLastError();
    // These two errors mean that the key container does not exist or cannot be opened, so a second
    // attempt asks for a new one. Other errors are final.
    if (err == static_cast<DWORD>(NTE_BAD_KEYSET) || err == static_cast<DWORD>(NTE_KEYSET_NOT_DEF))
      ok = CryptAcquireContextW(&handle, container, providerName, providerType,
                                flags | CRYPT_NEWKEYSET);
  }
  provider = ok ? handle : 0;
  return ok != FALSE;
}

void ReleaseCryptContext(CryptProviderHandle provider) noexcept {
  if (provider != 0) CryptReleaseContext(provider, 0);
}

bool CreateCryptHash(CryptProviderHandle provider, UInt32 algId, CryptHashHandle &hash) noexcept {
  HCRYPTHASH handle = 0;
  BOOL ok = CryptCreateHash(provider, algId, 0, 0, &handle);
  hash = ok ? handle : 0;
  return ok != FALSE;
}

bool HashCryptData(CryptHashHandle hash, const void *data, UInt32 size) noexcept {
  return CryptHashData(hash, static_cast<const BYTE *>(data), size, 0) != FALSE;
}

// On entry length is the room in data; on return it is what CryptoAPI reported, so it can change
// even when the call fails.
bool GetCryptHashParam(CryptHashHandle hash, UInt32 param, Byte *data, UInt32 &length) noexcept {
  DWORD len = length;
  BOOL ok = CryptGetHashParam(hash, param, data, &len, 0);
  length = len;
  return ok != FALSE;
}

void DestroyCryptHash(CryptHashHandle hash) noexcept {
  if (hash != 0) CryptDestroyHash(hash);
}

UInt32 ReadRegistryDWord(RegistryRoot, const std::wstring &subKey, const std::wstring &valueName,
                         UInt32 defaultValue) noexcept {
  HKEY key = nullptr;
  // The key is opened for reading only, and a key that cannot be opened, for whatever reason,
  // yields the default.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return defaultValue;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  // A value of another length than four bytes would leave part of the number undefined.
  return status == ERROR_SUCCESS && size == sizeof(value) ? value : defaultValue;
}

bool IsWindowsVistaOrLater() noexcept {
  // GetVersionEx lies to programs without a compatibility manifest; ntdll tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
  // GetModuleHandleW adds no reference to the module, so there is nothing to free afterwards.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (getVersion == nullptr) return false;
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns 0 on success, and Vista is version 6.0, so comparing the major number is
  // enough.
  return getVersion(&info) == 0 && info.dwMajorVersion >= 6;
}

}  // namespace platform
