/*
 * Allocates, measures, reads and frees BSTRs, with one set of four functions for Windows and
 * another for other platforms. The text, byte and value helpers at the end build on these and work
 * with either set. Zeros inside a string survive, because the length is stored and no terminator
 * is searched for.
 */
#include "testhost/HostBstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace testhost {

#ifdef _WIN32

BSTR HostAllocBstr(const std::wstring &text) {
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (s == nullptr) throw std::bad_alloc();
  return s;
}

BSTR HostAllocBstrBytes(const void *bytes, UInt32 byteLength) {
  BSTR s = SysAllocStringByteLen(static_cast<const char *>(bytes), byteLength);
  if (s == nullptr) throw std::bad_alloc();
  return s;
}

void HostFreeBstr(BSTR s) noexcept { SysFreeString(s); }

UInt32 HostBstrByteLength(BSTR s) noexcept { return SysStringByteLen(s); }

#else

BSTR HostAllocBstrBytes(const void *bytes, UInt32 byteLength) {
  // With a 4-byte wchar_t, two characters give byteLength 8: the block takes 4 + 8 + 4 bytes and
  // the caller gets block + 4.
  auto *block = static_cast<Byte *>(std::malloc(sizeof(UInt32) + byteLength + sizeof(wchar_t)));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &byteLength, sizeof(UInt32));
  if (byteLength != 0) std::memcpy(block + sizeof(UInt32), bytes, byteLength);
  std::memset(block + sizeof(UInt32) + byteLength, 0, sizeof(wchar_t));
  return reinterpret_cast<BSTR>(block + sizeof(UInt32));
}

BSTR HostAllocBstr(const std::wstring &text) {
  return HostAllocBstrBytes(text.data(), static_cast<UInt32>(text.size() * sizeof(wchar_t)));
}

void HostFreeBstr(BSTR s) noexcept {
  // malloc's address lies one length field before the string pointer, and free needs exactly that
  // address.
  if (s != nullptr) std::free(reinterpret_cast<Byte *>(s) - sizeof(UInt32));
}

UInt32 HostBstrByteLength(BSTR s) noexcept {
  if (s == nullptr) return 0;
  UInt32 length;
  std::memcpy(&length, reinterpret_cast<const Byte *>(s) - sizeof(UInt32), sizeof(UInt32));
  return length;
}

#endif

std::wstring HostBstrText(BSTR s) {
  if (s == nullptr) return {};
  // A byte length that is no multiple of sizeof(wchar_t) loses its tail here; HostBstrBytes keeps
  // it.
  return std::wstring(s, HostBstrByteLength(s) / sizeof(wchar_t));
}

std::vector<Byte> HostBstrBytes(BSTR s) {
  const Byte *p = reinterpret_cast<const Byte *>(s);
  return s == nullptr ? std::vector<Byte>{} : std::vector<Byte>(p, p + HostBstrByteLength(s));
}

void HostClearValue(PROPVARIANT &value) noexcept {
  if (value.vt == VT_BSTR) HostFreeBstr(value.bstrVal);
  value.vt = VT_EMPTY;
}

THostValue::THostValue() noexcept {
  std::memset(&Value, 0, sizeof(Value));
  Value.vt = VT_EMPTY;
}

void THostValue::Poison() noexcept {
  // Frees a held string first, since overwriting vt would lose the only sign that one is owned.
  HostClearValue(Value);
  Value.vt = VT_ERROR;
  Value.scode = static_cast<SCODE>(0xDEADBEEF);
}

}  // namespace testhost
