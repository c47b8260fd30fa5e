/*
 * Writes bytes and numbers as uppercase hexadecimal through one digit table.
 */
#include "hashing/BytesToHex.h"

namespace {
constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
}  // namespace

std::wstring BytesToHex(const Byte *bytes, Int32 count) {
  std::wstring text;
  // A negative count would turn into a huge size in reserve.
  if (count <= 0) return text;
  text.reserve(static_cast<size_t>(count) * 2);
  for (Int32 i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::wstring NumberToHex(UInt32 n) {
  std::wstring text;
  do {
    // Low digits come out first, so each goes in front: 0x1A gives "A", then "1A".
    text.insert(text.begin(), kDigits[n & 0xF]);
    n >>= 4;
  } while (n != 0);
  return text;
}
