#include "utils/PrintableText.h"

#include "platform/Utf16.h"
#include "utils/Utf8.h"

namespace {

// Controls, and the characters that move, hide or reorder what the console shows around
// them: line and paragraph separators, zero-width and direction marks, embeddings, overrides
// and isolates, the byte order mark, annotation marks, tags and noncharacters.
bool IsPrintable(char32_t c) noexcept {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
      (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F))
    return false;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

void AppendEscaped(std::wstring &text, unsigned char b) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  text += L"\\x";
  text.push_back(kDigits[b >> 4]);
  text.push_back(kDigits[b & 0xF]);
}

}  // namespace

std::wstring PrintableText(std::string_view bytes, size_t maxBytes) {
  std::wstring text;
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t c = 0;
    size_t length = Utf8SequenceAt(bytes, at, c);
    const bool printable = length != 0 && IsPrintable(c);
    if (!printable) length = 1;
    if (length > maxBytes - at) break;
    if (!printable) {
      AppendEscaped(text, static_cast<unsigned char>(bytes[at]));
    } else if (c == U'\\') {
      text += L"\\\\";
    } else {
      platform::AppendUtf16(text, c);
    }
    at += length;
  }
  if (at < bytes.size())
    text += L" ... [cut: " + std::to_wstring(at) + L" of " + std::to_wstring(bytes.size()) +
            L" bytes shown]";
  return text;
}
