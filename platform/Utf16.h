// The host's wide text is UTF-16 on every platform, also where wchar_t is 32 bits: a code
// point beyond U+FFFF goes in as a surrogate pair, one code unit per wchar_t.
#pragma once

#include <string>

namespace platform {

inline void AppendUtf16(std::wstring &text, char32_t c) {
  if (c < 0x10000) {
    text.push_back(static_cast<wchar_t>(c));
    return;
  }
  c -= 0x10000;
  text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
  text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
}

}  // namespace platform
