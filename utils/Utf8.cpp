/*
 * Checks a byte string by stepping over one decoded sequence after another; empty input passes.
 */
#include "utils/Utf8.h"

bool IsValidUtf8(std::string_view bytes) noexcept {
  char32_t codePoint = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8SequenceAt(bytes, i, codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}
