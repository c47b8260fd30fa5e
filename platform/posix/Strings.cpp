// The host's string record on POSIX: a malloc block holding a 4-byte length in bytes, the
// characters and one zero wchar_t; the BSTR points just past the length, and the host frees
// the block with free().
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <new>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr size_t kPrefixSize = sizeof(UInt32);

// Allocates the block for byteLength content bytes, writes the prefix and the terminator,
// and leaves the content for the caller.
BSTR AllocBlock(size_t byteLength) {
  if (byteLength > std::numeric_limits<UInt32>::max() - kPrefixSize - sizeof(wchar_t))
    throw std::bad_alloc();
  auto *block =
      static_cast<unsigned char *>(std::malloc(kPrefixSize + byteLength + sizeof(wchar_t)));
  if (block == nullptr) throw std::bad_alloc();
  const UInt32 prefix = static_cast<UInt32>(byteLength);
  std::memcpy(block, &prefix, kPrefixSize);
  const wchar_t zero = 0;
  std::memcpy(block + kPrefixSize + byteLength, &zero, sizeof(zero));
  return reinterpret_cast<BSTR>(block + kPrefixSize);
}

}  // namespace

BSTR AllocBstr(const wchar_t *text, size_t length) {
  if (length > std::numeric_limits<UInt32>::max() / sizeof(wchar_t)) throw std::bad_alloc();
  const size_t byteLength = length * sizeof(wchar_t);
  BSTR s = AllocBlock(byteLength);
  if (text != nullptr)
    std::memcpy(s, text, byteLength);
  else
    std::memset(s, 0, byteLength);
  return s;
}

BSTR AllocBstr(const std::wstring &text) { return AllocBstr(text.data(), text.size()); }

BSTR AllocBstrBytes(const void *bytes, UInt32 byteLength) {
  BSTR s = AllocBlock(byteLength);
  if (bytes != nullptr)
    std::memcpy(s, bytes, byteLength);
  else
    std::memset(s, 0, byteLength);
  return s;
}

void FreeBstr(BSTR s) noexcept {
  if (s != nullptr) std::free(reinterpret_cast<unsigned char *>(s) - kPrefixSize);
}

UInt32 BstrByteLength(BSTR s) noexcept {
  if (s == nullptr) return 0;
  UInt32 prefix;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char *>(s) - kPrefixSize, kPrefixSize);
  return prefix;
}

std::wstring LowerCase(const std::wstring &text) {
  std::wstring result(text);
  for (wchar_t &c : result) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return result;
}

}  // namespace platform
