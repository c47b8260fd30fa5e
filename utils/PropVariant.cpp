/*
 * Converts tagged values to text or integers by switching on the tag. The integer routines send
 * string tags through StringValue to one parser, and the other tags they have in common through
 * CommonInteger, which yields 64 bits for each caller to narrow or keep. Text conversion has its
 * own switch, with helpers for dates, file times and GUIDs. ClearPropVariant is separate: it
 * accepts fewer tags than the readers do, and frees only a BSTR.
 */
#include "utils/PropVariant.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/Platform.h"

namespace {

// File times count 100 ns units: 86,400 seconds times 10,000,000.
constexpr UInt64 kTicksPerDay = 864000000000ull;
// Days from 1601-01-01 (file times) to 1899-12-30 (OLE dates).
constexpr Int64 kDaysFrom1601To1899 = 109205;
// 9999-12-31, the last day an OLE date can name.
constexpr double kLastOleDay = 2958465.0;

// Rounds to the nearest integer, ties to the even neighbour, independently of the
// floating-point environment. Values outside the 64-bit range (and NaN) give the x86
// "integer indefinite" value instead of undefined behaviour.
Int64 RoundHalfEven(double x) {
  // Written as a negated range test so that NaN, which fails every comparison, lands here too. The
  // upper bound is exclusive because 2^63 does not fit in Int64.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
    return std::numeric_limits<Int64>::min();
  double r = std::floor(x);
  // The floor makes the fraction non-negative for negative input as well: 2.5 gives 2, 3.5 gives
  // 4, and -2.5 has floor -3, which is odd, so it becomes -2.
  const double fraction = x - r;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<Int64>::min();
  return static_cast<Int64>(r);
}

// Currency counts ten-thousandths; whole units rounded the same way as the floats.
Int64 RoundCurrency(Int64 value) {
  Int64 units = value / 10000;
  Int64 rest = value % 10000;
  // Division truncates towards zero, so a negative remainder is turned into floor form first. For
  // -15000, units -1 and rest -5000 become -2 and 5000; -2 is even, so the tie stays at -2.
  if (rest < 0) {
    units -= 1;
    rest += 10000;
  }
  if (rest > 5000 || (rest == 5000 && (units & 1) != 0)) units += 1;
  return units;
}

std::wstring WideUpToZero(const wchar_t *text) {
  return text == nullptr ? std::wstring() : std::wstring(text, std::wcslen(text));
}

// False only when the bytes are not valid in the ANSI code page.
bool AnsiUpToZero(const char *text, std::wstring &out) {
  out.clear();
  if (text == nullptr || *text == '\0') return true;
  return platform::MultiByteToWide(0, std::string(text, std::strlen(text)), out);
}

void AppendHex(std::wstring &text, UInt64 value, int digits) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  // Goes from the highest digit down and keeps leading zeros: 0x2F with 4 digits gives 002F.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    text.push_back(kDigits[(value >> shift) & 0xF]);
}

std::wstring GuidText(const GUID &g) {
  std::wstring text = L"{";
  AppendHex(text, g.Data1, 8);
  text += L'-';
  AppendHex(text, g.Data2, 4);
  text += L'-';
  AppendHex(text, g.Data3, 4);
  text += L'-';
  for (int i = 0; i < 8; ++i) {
    // The first two bytes form the fourth group, the other six the last.
    if (i == 2) text += L'-';
    AppendHex(text, g.Data4[i], 2);
  }
  text += L'}';
  return text;
}

// The date part of an OLE date: its whole days, counted towards zero (a negative date's
// fraction is a time of that same day).
HRESULT DateText(double date, std::wstring &text) {
  // The extra day admits a time on the last day, such as 2958465.75; the negation rejects NaN.
  if (!(std::fabs(date) < kLastOleDay + 1.0)) return kE_INVALIDARG;
  // Truncation keeps -1.25 on day -1, where a floor would move it to the day before.
  const Int64 days = static_cast<Int64>(std::trunc(date)) + kDaysFrom1601To1899;
  // File times, and with them the system's calendars, start in 1601.
  if (days < 0) return kE_INVALIDARG;
  platform::CalendarTime t;
  if (!platform::FileTimeToCalendar(static_cast<UInt64>(days) * kTicksPerDay, t))
    return kE_INVALIDARG;
  text = platform::FormatShortDate(t);
  return kS_OK;
}

std::wstring FileTimeText(UInt64 fileTime) {
  platform::CalendarTime t;
  // Raises instead of returning a code, unlike the date path above, so callers get an exception
  // here.
  if (!platform::FileTimeToCalendar(fileTime, t)) platform::RaiseLastOSError();
  std::wstring text = platform::FormatShortDate(t);
  // A time of exactly midnight shows the date alone.
  if (fileTime % kTicksPerDay != 0) {
    text += L' ';
    text += platform::FormatLongTime(t);
  }
  return text;
}

UInt64 FileTimeValue(const FILETIME &ft) {
  return (static_cast<UInt64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool IsBlank(wchar_t c) {
  const UInt32 u = static_cast<UInt32>(c);
  return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
}

int DigitValue(wchar_t c, int base) {
  int v;
  if (c >= L'0' && c <= L'9')
    v = c - L'0';
  else if (c >= L'a' && c <= L'f')
    v = c - L'a' + 10;
  else if (c >= L'A' && c <= L'F')
    v = c - L'A' + 10;
  else
    return -1;
  // Letters have values from 10 up, so base 10 rejects them here.
  return v < base ? v : -1;
}

// The shared grammar of ParseInt32 and ParseInt64, for the signed range [-max - 1, max].
bool ParseInteger(const std::wstring &text, Int64 max, Int64 &result) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end) return false;

  bool negative = false;
  int base = 10;
  size_t p = begin;
  // A hexadecimal prefix and a sign exclude each other: in "-$10" the "$" is later refused as a
  // digit, and so is the "-" in "$-10".
  if (text[p] == L'$' || text[p] == L'x' || text[p] == L'X') {
    base = 16;
    p += 1;
  } else if (end - p >= 2 && text[p] == L'0' && (text[p + 1] == L'x' || text[p + 1] == L'X')) {
    base = 16;
    p += 2;
  } else if (text[p] == L'+' || text[p] == L'-') {
    negative = text[p] == L'-';
    p += 1;
  }
  if (p == end) return false;

  // The magnitude is gathered unsigned, so that the most negative value fits too.
  const UInt64 limit = negative ? static_cast<UInt64>(max) + 1 : static_cast<UInt64>(max);
  UInt64 magnitude = 0;
  for (; p < end; ++p) {
    const int digit = DigitValue(text[p], base);
    if (digit < 0) return false;
    // Tested before multiplying, so the magnitude cannot overflow. With limit 2147483647 and
    // magnitude 214748364, a next digit 7 passes (2147483640 / 10 = 214748364), while 8 fails
    // (2147483639 / 10 = 214748363). Hexadecimal obeys the same signed limit, so "$FFFFFFFF" does
    // not fit 32 bits.
    if (magnitude > (limit - static_cast<UInt64>(digit)) / static_cast<UInt64>(base)) return false;
    magnitude = magnitude * static_cast<UInt64>(base) + static_cast<UInt64>(digit);
  }
  // Negated while unsigned, where wrapping is defined; negating 2^63 as a signed value would
  // overflow.
  result = negative ? static_cast<Int64>(0 - magnitude) : static_cast<Int64>(magnitude);
  return true;
}

// The text of a string-typed value, for the integer conversions.
bool StringValue(const PROPVARIANT &value, std::wstring &text) {
  if (value.vt == VT_LPSTR) return AnsiUpToZero(value.pszVal, text);
  // Any tag other than the other two is read as pwszVal, so callers must check IsStringTag first.
  text = WideUpToZero(value.vt == VT_BSTR ? value.bstrVal : value.pwszVal);
  return true;
}

// Every tag that PropVariantToInt32 and PropVariantToInt64 read alike; false for the rest.
bool CommonInteger(const PROPVARIANT &value, Int64 &result) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: result = 0; return true;
    // Plain char may be unsigned on some platforms; the cast makes byte 0xFF read as -1
    // everywhere.
    case VT_I1: result = static_cast<signed char>(value.cVal); return true;
    case VT_I2: result = value.iVal; return true;
    case VT_UI1: result = value.bVal; return true;
    case VT_UI2: result = value.uiVal; return true;
    case VT_I4: result = value.lVal; return true;
    case VT_ERROR: result = value.scode; return true;
    case VT_UI4: result = value.ulVal; return true;
    case VT_R4: result = RoundHalfEven(value.fltVal); return true;
    case VT_R8: result = RoundHalfEven(value.dblVal); return true;
    case VT_DATE: result = RoundHalfEven(value.date); return true;
    case VT_CY: result = RoundCurrency(value.cyVal.int64); return true;
    case VT_BOOL: result = value.boolVal != 0 ? 1 : 0; return true;
    // VT_I8 and VT_UI8 end here too. PropVariantToInt64 handles them before calling, so
    // PropVariantToInt32 refuses them even when the number is small.
    default: return false;
  }
}

bool IsStringTag(VARTYPE vt) { return vt == VT_BSTR || vt == VT_LPWSTR || vt == VT_LPSTR; }

}  // namespace

HRESULT PropVariantToString(const PROPVARIANT &value, std::wstring &text) {
  text.clear();
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return kS_OK;
    case VT_I1: text = std::to_wstring(static_cast<signed char>(value.cVal)); return kS_OK;
    case VT_I2: text = std::to_wstring(value.iVal); return kS_OK;
    case VT_I4: text = std::to_wstring(value.lVal); return kS_OK;
    case VT_ERROR: text = std::to_wstring(value.scode); return kS_OK;
    case VT_I8: text = std::to_wstring(static_cast<long long>(value.hVal.QuadPart)); return kS_OK;
    case VT_UI1: text = std::to_wstring(value.bVal); return kS_OK;
    case VT_UI2: text = std::to_wstring(value.uiVal); return kS_OK;
    case VT_UI4: text = std::to_wstring(value.ulVal); return kS_OK;
    case VT_UI8:
      text = std::to_wstring(static_cast<unsigned long long>(value.uhVal.QuadPart));
      return kS_OK;
    case VT_R4: text = platform::FormatDouble(static_cast<double>(value.fltVal)); return kS_OK;
    case VT_R8: text = platform::FormatDouble(value.dblVal); return kS_OK;
    case VT_CY:
      // The stored integer counts ten-thousandths, so 15000 is shown as 1.5.
      text = platform::FormatDouble(static_cast<double>(value.cyVal.int64) / 10000.0);
      return kS_OK;
    case VT_DATE: {
      const HRESULT hr = DateText(value.date, text);
      if (hr != kS_OK) text.clear();
      return hr;
    }
    case VT_BOOL: text = value.boolVal != 0 ? L"True" : L"False"; return kS_OK;
    case VT_BSTR: text = WideUpToZero(value.bstrVal); return kS_OK;
    case VT_LPWSTR: text = WideUpToZero(value.pwszVal); return kS_OK;
    case VT_LPSTR: return AnsiUpToZero(value.pszVal, text) ? kS_OK : kE_INVALIDARG;
    case VT_FILETIME: text = FileTimeText(FileTimeValue(value.filetime)); return kS_OK;
    case VT_CLSID:
      if (value.puuid == nullptr) return kE_INVALIDARG;
      text = GuidText(*value.puuid);
      return kS_OK;
    default: return kE_INVALIDARG;
  }
}

HRESULT PropVariantToInt32(const PROPVARIANT &value, Int32 &result) {
  result = 0;
  if (IsStringTag(value.vt)) {
    std::wstring text;
    if (!StringValue(value, text)) return kE_INVALIDARG;
    // A failed parse leaves result alone, so the 0 set above is what the caller sees.
    return ParseInt32(text, result);
  }
  Int64 wide;
  if (!CommonInteger(value, wide)) return kE_INVALIDARG;
  // Keeps the low 32 bits without a range check: VT_UI4 4294967295 becomes -1, and a VT_R8 of
  // 5000000000 becomes 705032704.
  result = static_cast<Int32>(static_cast<UInt32>(static_cast<UInt64>(wide)));
  return kS_OK;
}

HRESULT PropVariantToInt64(const PROPVARIANT &value, Int64 &result) {
  result = 0;
  if (IsStringTag(value.vt)) {
    std::wstring text;
    if (!StringValue(value, text)) return kE_INVALIDARG;
    return ParseInt64(text, result);
  }
  if (value.vt == VT_I8) {
    result = value.hVal.QuadPart;
    return kS_OK;
  }
  if (value.vt == VT_UI8) {
    // The bits are kept, so values from 2^63 up come back negative.
    result = static_cast<Int64>(value.uhVal.QuadPart);
    return kS_OK;
  }
  return CommonInteger(value, result) ? kS_OK : kE_INVALIDARG;
}

HRESULT ParseInt32(const std::wstring &text, Int32 &result) {
  Int64 value;
  // Parsed into a local so that failure leaves the caller's value untouched; the limit passed
  // makes the narrowing below exact.
  if (!ParseInteger(text, std::numeric_limits<Int32>::max(), value)) return kE_INVALIDARG;
  result = static_cast<Int32>(value);
  return kS_OK;
}

HRESULT ParseInt64(const std::wstring &text, Int64 &result) {
  Int64 value;
  if (!ParseInteger(text, std::numeric_limits<Int64>::max(), value)) return kE_INVALIDARG;
  result = value;
  return kS_OK;
}

HRESULT ClearPropVariant(PROPVARIANT &value) {
  switch (value.vt) {
    case VT_BSTR:
      platform::FreeBstr(value.bstrVal);
      // Clearing the pointer and the tag makes a second call harmless: it finds VT_EMPTY and frees
      // nothing.
      value.bstrVal = nullptr;
      value.vt = VT_EMPTY;
      return kS_OK;
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    // These tags own no memory, so only the tag changes and the old payload bytes stay.
    case VT_FILETIME: value.vt = VT_EMPTY; return kS_OK;
    // VT_LPSTR, VT_LPWSTR and VT_CLSID are refused here although PropVariantToString reads them.
    default: return kE_INVALIDARG;
  }
}
