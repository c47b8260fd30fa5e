/*
 * Finds where a stub ends, by searching for the terminator and then taking as much of the suffix
 * as is there, and turns the two API version bytes into a number to show.
 */
#include "phar/format/Layout.h"

#include <cstring>

TStubSearchResult FindStubEndInPiece(const Byte *data, size_t size, bool last,
                                     UInt32 &terminatorOffset, UInt32 &stubLength) noexcept {
  terminatorOffset = 0;
  stubLength = 0;
  if (data == nullptr) return kStubNotFound;
  // Pieces are far below 4 GiB; the callers keep them so.
  const size_t n = size;
  const size_t tokenSize = kPharHaltCompiler.size();
  const size_t need = last ? tokenSize : kPharStubEndMaxSize;
  if (n < need) return kStubNotFound;

  const size_t lastStart = n - need;
  size_t pos = 0;
  for (;;) {
    // The count covers the starts from pos to lastStart, so the 18-byte compare below stays inside
    // the data.
    const void *hit = std::memchr(data + pos, kPharHaltCompiler[0], lastStart - pos + 1);
    if (hit == nullptr) return kStubNotFound;
    pos = static_cast<size_t>(static_cast<const Byte *>(hit) - data);
    if (std::memcmp(data + pos, kPharHaltCompiler.data(), tokenSize) == 0) break;
    if (pos == lastStart) return kStubNotFound;
    ++pos;
  }

  size_t end = pos + tokenSize;
  // A partial " ?>" stays in the stub as far as it matched.
  static constexpr char kClose[] = " ?>";
  size_t matched = 0;
  while (matched < 3 && end < n && data[end] == static_cast<Byte>(kClose[matched])) {
    ++end;
    ++matched;
  }
  // Takes one line end or a mixed pair: "\r\n" and "\n\r" go whole, but of "\n\n" only the first
  // byte.
  if (matched == 3 && end < n) {
    if (data[end] == '\r') {
      ++end;
      if (end < n && data[end] == '\n') ++end;
    } else if (data[end] == '\n') {
      ++end;
      if (end < n && data[end] == '\r') ++end;
    }
  }
  terminatorOffset = static_cast<UInt32>(pos);
  stubLength = static_cast<UInt32>(end);
  return kStubFound;
}

UInt32 ApiVersionNumber(Byte b0, Byte b1) noexcept {
  const UInt32 v = (static_cast<UInt32>(b0) << 8) | b1;
  UInt32 decimal = 0;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const UInt32 digit = (v >> shift) & 0xF;
    // 0x11 0x00 gives the digits 1, 1, 0, 0 and so 1100; 0x1A 0x00 has a digit of 10 and comes
    // back raw, as 6656.
    if (digit > 9) return v;
    decimal = decimal * 10 + digit;
  }
  return decimal;
}
