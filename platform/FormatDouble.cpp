#include <charconv>

#include "platform/Platform.h"

namespace platform {

std::wstring FormatDouble(double value) {
  // to_chars writes the C locale's general format whatever the process locale is, so the
  // user's separator is put in exactly once.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 15);
  std::wstring text;
  const std::wstring point = LocaleDecimalPoint();
  for (const char *p = buffer; p != result.ptr; ++p) {
    if (*p == '.')
      text += point;
    else
      text.push_back(static_cast<wchar_t>(*p));
  }
  return text;
}

}  // namespace platform
