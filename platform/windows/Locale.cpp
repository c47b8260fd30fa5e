// Calendar times and texts in the user's locale, from the system.

#include "platform/Platform.h"

namespace platform {

namespace {

// The weekday and milliseconds stay zero; the date formatting works out the weekday from the date
// itself.
SYSTEMTIME ToSystemTime(const CalendarTime &t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.Year);
  st.wMonth = static_cast<WORD>(t.Month);
  st.wDay = static_cast<WORD>(t.Day);
  st.wHour = static_cast<WORD>(t.Hour);
  st.wMinute = static_cast<WORD>(t.Minute);
  st.wSecond = static_cast<WORD>(t.Second);
  return st;
}

// Asks for the length first and then fills; an empty text when the system refuses.
template <class Format>
std::wstring FormatWith(Format format) {
  // With no buffer the system returns the room needed in characters, terminator included.
  const int n = format(nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(n), L'\0');
  const int written = format(text.data(), n);
  if (written <= 0) return std::wstring();
  // The count written includes the terminator, which must not stay in the text: for "14:05:09" it
  // is 9, and 8 characters remain.
  text.resize(static_cast<size_t>(written - 1));
  return text;
}

}  // namespace

bool FileTimeToCalendar(UInt64 fileTime, CalendarTime &out) noexcept {
  FILETIME ft;
  // FILETIME holds the 64-bit count of 100 ns ticks as two halves; the cast keeps the low 32 bits.
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME st;
  // Fails for values with the top bit set and leaves `out` untouched. The result is UTC, with no
  // time zone applied.
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  out.Year = st.wYear;
  out.Month = st.wMonth;
  out.Day = st.wDay;
  out.Hour = st.wHour;
  out.Minute = st.wMinute;
  out.Second = st.wSecond;
  return true;
}

std::wstring FormatShortDate(const CalendarTime &t) {
  const SYSTEMTIME st = ToSystemTime(t);
  return FormatWith([&st](wchar_t *buffer, int size) {
    return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, size);
  });
}

std::wstring FormatLongTime(const CalendarTime &t) {
  const SYSTEMTIME st = ToSystemTime(t);
  return FormatWith([&st](wchar_t *buffer, int size) {
    return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, size);
  });
}

std::wstring LocaleDecimalPoint() {
  wchar_t buffer[16];
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 16);
  // The count includes the terminator, so 1 means an empty separator and 0 a failure; both fall
  // back to a point.
  if (n <= 1) return L".";
  return std::wstring(buffer, static_cast<size_t>(n - 1));
}

}  // namespace platform
