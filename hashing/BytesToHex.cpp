/*
 * Builds hexadecimal text by splitting each byte into nibbles that index a digit table.
 */
#include "hashing/BytesToHex.h"

std::wstring BytesToHex(const Byte *bytes, Int32 count) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  // A negative count, cast to size_t below, would make reserve throw.
  if (count <= 0) return text;
  text.reserve(static_cast<size_t>(count) * 2);
  for (Int32 i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}
