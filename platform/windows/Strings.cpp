// Strings for the host come from the system's string allocator, which the host frees.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Platform.h"

namespace platform {

BSTR AllocBstr(const wchar_t *text, size_t length) {
  if (length > std::numeric_limits<UINT>::max() / sizeof(wchar_t)) throw std::bad_alloc();
  BSTR s = SysAllocStringLen(text, static_cast<UINT>(length));
  if (s == nullptr) throw std::bad_alloc();
  // The system leaves the characters of a string without source uninitialised.
  if (text == nullptr) std::memset(s, 0, length * sizeof(wchar_t));
  return s;
}

BSTR AllocBstr(const std::wstring &text) { return AllocBstr(text.data(), text.size()); }

BSTR AllocBstrBytes(const void *bytes, UInt32 byteLength) {
  BSTR s = SysAllocStringByteLen(static_cast<const char *>(bytes), byteLength);
  if (s == nullptr) throw std::bad_alloc();
  if (bytes == nullptr) std::memset(s, 0, byteLength);
  return s;
}

void FreeBstr(BSTR s) noexcept { SysFreeString(s); }

UInt32 BstrByteLength(BSTR s) noexcept { return SysStringByteLen(s); }

std::wstring LowerCase(const std::wstring &text) {
  std::wstring result(text);
  constexpr size_t kChunk = std::numeric_limits<DWORD>::max();
  for (size_t done = 0; done < result.size();) {
    const size_t n = std::min(result.size() - done, kChunk);
    CharLowerBuffW(result.data() + done, static_cast<DWORD>(n));
    done += n;
  }
  return result;
}

}  // namespace platform
