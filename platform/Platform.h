// The operating-system services the plug-in uses, behind one small interface. The Windows
// side calls the system; the POSIX side stands in for it with the same results.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "platform/OSError.h"

namespace platform {

// Strings handed to the host. Allocation failures raise std::bad_alloc.
BSTR AllocBstr(const wchar_t *text, size_t length);
BSTR AllocBstr(const std::wstring &text);
// A BSTR whose content is raw bytes (the host reads class identifiers this way).
BSTR AllocBstrBytes(const void *bytes, UInt32 byteLength);
void FreeBstr(BSTR s) noexcept;
UInt32 BstrByteLength(BSTR s) noexcept;

// A re-entrant lock (a critical section on Windows).
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock &) = delete;
  RecursiveLock &operator=(const RecursiveLock &) = delete;
  void Lock() noexcept;
  bool TryLock() noexcept;
  void Unlock() noexcept;

 private:
  alignas(16) unsigned char Storage[64];
};

// Code pages. 0 is the system's default 8-bit code page (the ANSI code page on Windows,
// UTF-8 on POSIX, where bytes that are not UTF-8 pass through the host's escapes both
// ways). Each conversion returns false, with the output empty, when the code page is not
// supported, the input is invalid for it, or the input is empty: the system's "length 0"
// answer.
bool MultiByteToWide(UInt32 codePage, const std::string &bytes, std::wstring &text);
bool WideToMultiByte(UInt32 codePage, const std::wstring &text, std::string &bytes);
// Whether the system has the code page, so that names can be converted with it at all.
bool HasCodePage(UInt32 codePage) noexcept;
UInt32 AnsiCodePage() noexcept;
// Locale-aware lower-casing of a text.
std::wstring LowerCase(const std::wstring &text);

// Calendar time of a FILETIME in UTC; false when the system refuses the value.
struct CalendarTime {
  int Year, Month, Day, Hour, Minute, Second;
};
bool FileTimeToCalendar(UInt64 fileTime, CalendarTime &out) noexcept;
// Texts in the user's locale.
std::wstring FormatShortDate(const CalendarTime &t);
std::wstring FormatLongTime(const CalendarTime &t);
// General number text with up to 15 significant digits and the locale's decimal separator.
std::wstring FormatDouble(double value);
// The user's decimal separator.
std::wstring LocaleDecimalPoint();

}  // namespace platform
