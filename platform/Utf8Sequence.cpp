/*
 * Decodes one UTF-8 sequence by letting the lead byte fix both the length and the range of the
 * second byte, so overlong forms, surrogates and values beyond U+10FFFF fail there, with no check
 * of the finished code point.
 */
#include "platform/Utf8Sequence.h"

namespace platform {

size_t Utf8SequenceAt(std::string_view bytes, size_t at, char32_t &codePoint) noexcept {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t tail;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    tail = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    tail = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    tail = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end is refused before its tail is read: E2 82 alone has 2 bytes left
  // and a tail of 2, so the result is 0.
  if (bytes.size() - at <= tail) return 0;
  for (size_t k = 1; k <= tail; ++k) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + k]);
    if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return tail + 1;
}

}  // namespace platform
