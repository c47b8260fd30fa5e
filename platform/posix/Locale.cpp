// Calendar times and locale texts on POSIX. The calendar arithmetic gives the same answers
// as the Windows file-time conversion, refusals included; the texts come from the C
// library's current locale.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr UInt64 kTicksPerSecond = 10000000;
constexpr UInt64 kTicksPerDay = kTicksPerSecond * 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr Int64 kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's algorithms).
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the counted year and never shifts a later month.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down first to land in the right
  // 400-year era.
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March as 0, and (153 * month + 2) / 5 gives the days before each. For
  // 1970-01-01, y is 1969, the era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<Int64>(doe) - 719468;
}

void CivilFromDays(Int64 z, Int64 &y, unsigned &m, unsigned &d) {
  z += 719468;
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365. For day 0, doe is 135080, so (135080 -
  // 92 + 3 - 0) / 365 gives 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<Int64>(yoe) + era * 400 + (m <= 2);
}

std::tm ToTm(const CalendarTime &t) {
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  const Int64 days =
      DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day));
  // Day 0 was a Thursday, hence the 4. Adding 7 before the second remainder keeps days before 1970
  // in range: -134774 gives -6, then 1, a Monday.
  tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(t.Year, 1, 1));
  tm.tm_isdst = 0;
  return tm;
}

std::wstring FormatTm(const wchar_t *format, const CalendarTime &t) {
  const std::tm tm = ToTm(t);
  wchar_t buffer[256];
  // wcsftime returns 0 when the text does not fit, and the result is then an empty string.
  const size_t n = std::wcsftime(buffer, sizeof(buffer) / sizeof(buffer[0]), format, &tm);
  return std::wstring(buffer, n);
}

}  // namespace

bool FileTimeToCalendar(UInt64 fileTime, CalendarTime &out) noexcept {
  // Windows refuses file times that would be negative as signed 64-bit values.
  if (fileTime >= 0x8000000000000000ull) {
    errno = EINVAL;
    return false;
  }
  // Fractions of a second are dropped, not rounded.
  const UInt64 seconds = (fileTime % kTicksPerDay) / kTicksPerSecond;
  Int64 year;
  unsigned month, day;
  CivilFromDays(static_cast<Int64>(fileTime / kTicksPerDay) - kDaysFrom1601To1970, year, month,
                day);
  out.Year = static_cast<int>(year);
  out.Month = static_cast<int>(month);
  out.Day = static_cast<int>(day);
  out.Hour = static_cast<int>(seconds / 3600);
  out.Minute = static_cast<int>(seconds / 60 % 60);
  out.Second = static_cast<int>(seconds % 60);
  return true;
}

std::wstring FormatShortDate(const CalendarTime &t) { return FormatTm(L"%x", t); }

std::wstring FormatLongTime(const CalendarTime &t) { return FormatTm(L"%X", t); }

std::wstring LocaleDecimalPoint() {
  const char *point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return L".";
  wchar_t wide[8];
  const size_t n = std::mbstowcs(wide, point, sizeof(wide) / sizeof(wide[0]));
  // A count equal to the buffer's size means the text was cut off without a terminator, so that
  // case falls back to a point, as an invalid multibyte sequence does.
  if (n == static_cast<size_t>(-1) || n == 0 || n >= sizeof(wide) / sizeof(wide[0])) return L".";
  return std::wstring(wide, n);
}

}  // namespace platform
