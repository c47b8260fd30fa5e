/*
 * Checks how PROPVARIANT records are turned into text and integers, how integers are parsed from
 * text, and how records are filled and cleared. Small builders make a record with one tag and
 * payload, and tables pair such records with the expected result code and value. Outputs mostly
 * start from a marker value, which shows whether a failing call overwrote them. The builders only
 * borrow their pointers; strings that a test allocates into a record, directly or through a
 * setter, are released with ClearPropVariant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "utils/Errors.h"
#include "utils/PropVariant.h"

namespace {

// Zeroes the whole record and not just the tag, so that bytes a builder leaves unset have a known
// value, whichever union member is read.
PROPVARIANT Empty() {
  PROPVARIANT v;
  std::memset(&v, 0, sizeof(v));
  v.vt = VT_EMPTY;
  return v;
}

// Used bare for VT_NULL and for tags the conversions refuse, where the payload plays no part.
PROPVARIANT OfTag(VARTYPE vt) {
  PROPVARIANT v = Empty();
  v.vt = vt;
  return v;
}

// cVal is a plain char, whose signedness depends on the platform. The cast keeps the bits, so -1
// is stored as 0xFF and the conversion has to extend the sign itself.
PROPVARIANT I1(signed char x) {
  PROPVARIANT v = OfTag(VT_I1);
  v.cVal = static_cast<char>(x);
  return v;
}
PROPVARIANT I2(Int16 x) {
  PROPVARIANT v = OfTag(VT_I2);
  v.iVal = x;
  return v;
}
PROPVARIANT I4(Int32 x) {
  PROPVARIANT v = OfTag(VT_I4);
  v.lVal = x;
  return v;
}
PROPVARIANT Error(Int32 x) {
  PROPVARIANT v = OfTag(VT_ERROR);
  v.scode = x;
  return v;
}
PROPVARIANT I8(Int64 x) {
  PROPVARIANT v = OfTag(VT_I8);
  v.hVal.QuadPart = x;
  return v;
}
PROPVARIANT Ui1(Byte x) {
  PROPVARIANT v = OfTag(VT_UI1);
  v.bVal = x;
  return v;
}
PROPVARIANT Ui2(UInt16 x) {
  PROPVARIANT v = OfTag(VT_UI2);
  v.uiVal = x;
  return v;
}
PROPVARIANT Ui4(UInt32 x) {
  PROPVARIANT v = OfTag(VT_UI4);
  v.ulVal = x;
  return v;
}
PROPVARIANT Ui8(UInt64 x) {
  PROPVARIANT v = OfTag(VT_UI8);
  v.uhVal.QuadPart = x;
  return v;
}
PROPVARIANT R4(float x) {
  PROPVARIANT v = OfTag(VT_R4);
  v.fltVal = x;
  return v;
}
PROPVARIANT R8(double x) {
  PROPVARIANT v = OfTag(VT_R8);
  v.dblVal = x;
  return v;
}
// Counts days from 30 December 1899, with the time of day in the fraction: 44400.75 is 18:00 on 23
// July 2021.
PROPVARIANT Date(double x) {
  PROPVARIANT v = OfTag(VT_DATE);
  v.date = x;
  return v;
}
// Currency is a 64-bit integer scaled by 10000, so 25000 stands for 2.5.
PROPVARIANT Cy(Int64 tenThousandths) {
  PROPVARIANT v = OfTag(VT_CY);
  v.cyVal.int64 = tenThousandths;
  return v;
}
// Takes the raw 16 bits instead of a bool, so that non-zero values other than VARIANT_TRUE can be
// tested.
PROPVARIANT Bool(Int16 x) {
  PROPVARIANT v = OfTag(VT_BOOL);
  v.boolVal = x;
  return v;
}
// The record keeps the 64-bit count of 100 ns ticks since 1601 as two 32-bit halves, low half
// first.
PROPVARIANT FileTime(UInt64 x) {
  PROPVARIANT v = OfTag(VT_FILETIME);
  v.filetime.dwLowDateTime = static_cast<UInt32>(x);
  v.filetime.dwHighDateTime = static_cast<UInt32>(x >> 32);
  return v;
}
// The pointers below stay owned by the test's literals and statics.
PROPVARIANT Bstr(BSTR s) {
  PROPVARIANT v = OfTag(VT_BSTR);
  v.bstrVal = s;
  return v;
}
// The cast only satisfies the field's type. The literal must be neither written nor freed, so such
// a record may go to ClearPropVariant only because that refuses the tag.
PROPVARIANT LpWstr(const wchar_t *s) {
  PROPVARIANT v = OfTag(VT_LPWSTR);
  v.pwszVal = const_cast<wchar_t *>(s);
  return v;
}
PROPVARIANT LpStr(const char *s) {
  PROPVARIANT v = OfTag(VT_LPSTR);
  v.pszVal = const_cast<char *>(s);
  return v;
}
PROPVARIANT Clsid(GUID *g) {
  PROPVARIANT v = OfTag(VT_CLSID);
  v.puuid = g;
  return v;
}

// Host strings for the case tables, freed when the program ends.
BSTR HostString(const std::wstring &text) {
  // The records in the tables hold bare pointers, so the strings must outlive them. The pool keeps
  // every string until its destructor runs.
  struct Pool {
    ~Pool() {
      for (BSTR s : Strings) platform::FreeBstr(s);
    }
    std::vector<BSTR> Strings;
  };
  static Pool pool;
  pool.Strings.push_back(platform::AllocBstr(text));
  return pool.Strings.back();
}

// Not const, because the record's field is a plain GUID pointer. The first three members are
// numbers and the last eight are bytes in text order, which gives
// 396FD0AF-92D5-47DB-B371-693C15FBC9CB.
GUID gPharClass{0x396FD0AF, 0x92D5, 0x47DB, {0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB}};

// Expected dates go through the platform's own formatter, so the tests do not depend on one date
// pattern.
std::wstring ShortDate(int year, int month, int day) {
  return platform::FormatShortDate(platform::CalendarTime{year, month, day, 0, 0, 0});
}

// Text is compared after failures too, so a refused value has to state the empty string.
struct StringCase {
  const char *Name;
  PROPVARIANT Value;
  std::wstring Text;
  HRESULT Result;
};

TEST(PropVariantToString, ByTag) {
  // The date rows need care. For -1.5 the whole part is day -1 and the fraction's size is the
  // time, so the day is 29 December 1899; rounding down would give the 28th. Day -200000 lies in
  // the 14th century, before file times begin in 1601, and is refused.
  const StringCase cases[] = {
      {"empty", Empty(), L"", kS_OK},
      {"null", OfTag(VT_NULL), L"", kS_OK},
      {"i1", I1(-5), L"-5", kS_OK},
      {"i2", I2(-300), L"-300", kS_OK},
      {"i4", I4(std::numeric_limits<Int32>::min()), L"-2147483648", kS_OK},
      {"error", Error(static_cast<Int32>(0x80004005u)), L"-2147467259", kS_OK},
      {"i8", I8(std::numeric_limits<Int64>::min()), L"-9223372036854775808", kS_OK},
      {"ui1", Ui1(255), L"255", kS_OK},
      {"ui2", Ui2(65535), L"65535", kS_OK},
      {"ui4 all bits", Ui4(0xFFFFFFFFu), L"4294967295", kS_OK},
      {"ui8 all bits", Ui8(0xFFFFFFFFFFFFFFFFull), L"18446744073709551615", kS_OK},
      {"r8", R8(2.5), platform::FormatDouble(2.5), kS_OK},
      {"r8 integral", R8(-42.0), L"-42", kS_OK},
      {"r4 is widened, not re-rounded", R4(0.1f), platform::FormatDouble(static_cast<double>(0.1f)),
       kS_OK},
      {"cy", Cy(25000), platform::FormatDouble(2.5), kS_OK},
      {"cy negative", Cy(-12345), platform::FormatDouble(-1.2345), kS_OK},
      {"date drops the time", Date(44400.75), ShortDate(2021, 7, 23), kS_OK},
      {"negative date counts towards zero", Date(-1.5), ShortDate(1899, 12, 29), kS_OK},
      {"date before file times", Date(-200000.0), L"", kE_INVALIDARG},
      {"date not a number", Date(std::nan("")), L"", kE_INVALIDARG},
      {"bool 0xFFFF", Bool(static_cast<Int16>(0xFFFF)), L"True", kS_OK},
      {"bool other non-zero", Bool(1), L"True", kS_OK},
      {"bool false", Bool(0), L"False", kS_OK},
      {"bstr up to its first zero", Bstr(HostString(std::wstring(L"ab\0cd", 5))), L"ab", kS_OK},
      {"bstr null", Bstr(nullptr), L"", kS_OK},
      {"lpwstr", LpWstr(L"x y"), L"x y", kS_OK},
      {"lpstr", LpStr("plain"), L"plain", kS_OK},
      {"clsid", Clsid(&gPharClass), L"{396FD0AF-92D5-47DB-B371-693C15FBC9CB}", kS_OK},
      {"clsid null", Clsid(nullptr), L"", kE_INVALIDARG},
      {"unsupported tag", OfTag(13), L"", kE_INVALIDARG},
      {"vector tag", OfTag(0x1000 | VT_I4), L"", kE_INVALIDARG},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // The old text must go even when the conversion fails, since the refused rows expect an empty
    // string.
    std::wstring text = L"stale";
    EXPECT_EQ(PropVariantToString(c.Value, text), c.Result);
    EXPECT_EQ(text, c.Text);
  }
}

TEST(PropVariantToString, FileTimeIsShortDateAndLongTimeInUtc) {
  const platform::CalendarTime noon{2021, 7, 23, 12, 34, 56};
  std::wstring text;
  // 12:34:56 is 45296 seconds, or 452960000000 ticks, added to the midnight value
  // 132714720000000000 used below.
  ASSERT_EQ(PropVariantToString(FileTime(132715172960000000ull), text), kS_OK);
  EXPECT_EQ(text, platform::FormatShortDate(noon) + L" " + platform::FormatLongTime(noon));

  // Exactly midnight leaves the time out; a tick later does not.
  ASSERT_EQ(PropVariantToString(FileTime(132714720000000000ull), text), kS_OK);
  EXPECT_EQ(text, ShortDate(2021, 7, 23));
  // The extra tick is too small to show in the seconds, so the text reads as midnight. The time is
  // therefore left out on the exact tick count, not on the displayed hour, minute and second.
  ASSERT_EQ(PropVariantToString(FileTime(132714720000000001ull), text), kS_OK);
  EXPECT_EQ(text, ShortDate(2021, 7, 23) + L" " +
                      platform::FormatLongTime(platform::CalendarTime{2021, 7, 23, 0, 0, 0}));
}

// A file time with the top bit set is refused by the system with code 87, invalid parameter. This
// arrives as an exception, unlike a bad tag or date, which gives kE_INVALIDARG.
TEST(PropVariantToString, RefusedFileTimeRaisesTheOSError) {
  std::wstring text;
  try {
    (void)PropVariantToString(FileTime(0x8000000000000000ull), text);
    FAIL() << "no exception";
  } catch (const EOSError &e) {
    EXPECT_EQ(e.ErrorCode, 87u);
  }
  EXPECT_TRUE(text.empty());
}

// The two widths have their own results, because a value can be refused as 32 bits and still be
// fine as 64.
struct IntegerCase {
  const char *Name;
  PROPVARIANT Value;
  HRESULT Result32;
  Int32 Value32;
  HRESULT Result64;
  Int64 Value64;
};

TEST(PropVariantToInteger, ByTag) {
  const HRESULT ok = kS_OK, bad = kE_INVALIDARG;
  // Range rules differ by source. Ui4 keeps its bits, so 0xFFFFFFFF is -1 in 32 bits and
  // 4294967295 in 64. Floats round to nearest, ties to even, and then keep the low 32 bits:
  // 4294967297.0 is 2^32 + 1 and gives 1. Strings are checked instead, so 3000000000 is refused as
  // 32 bits. Currency rounds the same way as floats: 15001 is 1.5001 and gives 2. A true bool
  // gives 1, not -1.
  const IntegerCase cases[] = {
      {"empty", Empty(), ok, 0, ok, 0},
      {"null", OfTag(VT_NULL), ok, 0, ok, 0},
      {"i1 sign-extends", I1(-1), ok, -1, ok, -1},
      {"i2 sign-extends", I2(-2), ok, -2, ok, -2},
      {"ui1 zero-extends", Ui1(255), ok, 255, ok, 255},
      {"ui2 zero-extends", Ui2(65535), ok, 65535, ok, 65535},
      {"i4", I4(-7), ok, -7, ok, -7},
      {"error", Error(-8), ok, -8, ok, -8},
      {"ui4 all bits", Ui4(0xFFFFFFFFu), ok, -1, ok, 4294967295ll},
      {"ui4 from 2^31", Ui4(0x80000000u), ok, std::numeric_limits<Int32>::min(), ok, 2147483648ll},
      {"i8", I8(-5000000000ll), bad, 0, ok, -5000000000ll},
      {"ui8 all bits", Ui8(0xFFFFFFFFFFFFFFFFull), bad, 0, ok, -1},
      {"r8 2.5 to even", R8(2.5), ok, 2, ok, 2},
      {"r8 3.5 to even", R8(3.5), ok, 4, ok, 4},
      {"r8 -2.5 to even", R8(-2.5), ok, -2, ok, -2},
      {"r8 -3.5 to even", R8(-3.5), ok, -4, ok, -4},
      {"r8 below half", R8(2.4999999), ok, 2, ok, 2},
      {"r8 above half", R8(-2.5000001), ok, -3, ok, -3},
      {"r8 low 32 bits", R8(4294967297.0), ok, 1, ok, 4294967297ll},
      {"r4 half", R4(0.5f), ok, 0, ok, 0},
      {"r4 1.5", R4(1.5f), ok, 2, ok, 2},
      {"date", Date(44400.5), ok, 44400, ok, 44400},
      {"cy 2.5", Cy(25000), ok, 2, ok, 2},
      {"cy 3.5", Cy(35000), ok, 4, ok, 4},
      {"cy -2.5", Cy(-25000), ok, -2, ok, -2},
      {"cy just above half", Cy(15001), ok, 2, ok, 2},
      {"cy just below half", Cy(-14999), ok, -1, ok, -1},
      {"bool 0xFFFF", Bool(static_cast<Int16>(0xFFFF)), ok, 1, ok, 1},
      {"bool false", Bool(0), ok, 0, ok, 0},
      {"bstr padded", Bstr(HostString(L" 42 ")), ok, 42, ok, 42},
      {"bstr empty", Bstr(HostString(L"")), bad, 0, bad, 0},
      {"bstr null", Bstr(nullptr), bad, 0, bad, 0},
      {"bstr two numbers", Bstr(HostString(L"4 2")), bad, 0, bad, 0},
      {"bstr trailing letters", Bstr(HostString(L"42abc")), bad, 0, bad, 0},
      {"bstr dollar hex", Bstr(HostString(L"$1F")), ok, 31, ok, 31},
      {"bstr 0x hex", Bstr(HostString(L"0x1F")), ok, 31, ok, 31},
      {"bstr three thousand million", Bstr(HostString(L"3000000000")), bad, 0, ok, 3000000000ll},
      {"lpwstr", LpWstr(L"-5"), ok, -5, ok, -5},
      {"lpstr", LpStr("17"), ok, 17, ok, 17},
      {"filetime", FileTime(1), bad, 0, bad, 0},
      {"clsid", Clsid(&gPharClass), bad, 0, bad, 0},
      {"unsupported tag", OfTag(13), bad, 0, bad, 0},
  };
  for (const IntegerCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A refused conversion sets the output to 0, which the rows state. ParseInt32 and ParseInt64
    // differ here and keep the caller's value.
    Int32 value32 = 77;
    EXPECT_EQ(PropVariantToInt32(c.Value, value32), c.Result32);
    EXPECT_EQ(value32, c.Value32);
    Int64 value64 = 77;
    EXPECT_EQ(PropVariantToInt64(c.Value, value64), c.Result64);
    EXPECT_EQ(value64, c.Value64);
  }
}

// Values beyond the 64-bit range are not detected, but must not be undefined behaviour.
TEST(PropVariantToInteger, HugeFloatsGiveSomeValue) {
  // Converting an out-of-range double with a plain cast is undefined in C++. The result is
  // unspecified here, so just the result code is compared.
  for (double x : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    Int64 value64;
    EXPECT_EQ(PropVariantToInt64(R8(x), value64), kS_OK);
    Int32 value32;
    EXPECT_EQ(PropVariantToInt32(R8(x), value32), kS_OK);
  }
}

// The values in rows that fail are fillers; the loop then expects its own marker, 99.
struct ParseCase {
  std::wstring Text;
  bool Ok32;
  Int32 Value32;
  bool Ok64;
  Int64 Value64;
};

TEST(ParseInteger, Grammar) {
  // Blanks and control characters around the number are skipped, but a sign must touch the first
  // digit. Hex takes $, x or 0x in either case and is read as a positive number, so $80000000 does
  // not fit 32 bits, although -2147483648 in decimal does. The row with a zero character between 4
  // and 2 has an explicit length, and shows that the text is not cut short at that zero.
  const ParseCase cases[] = {
      {L"0", true, 0, true, 0},
      {L"007", true, 7, true, 7},
      {L"+5", true, 5, true, 5},
      {L"-0", true, 0, true, 0},
      {L"\t\r\n 7 \x01", true, 7, true, 7},
      {L"2147483647", true, 2147483647, true, 2147483647ll},
      {L"2147483648", false, 0, true, 2147483648ll},
      {L"-2147483648", true, std::numeric_limits<Int32>::min(), true, -2147483648ll},
      {L"-2147483649", false, 0, true, -2147483649ll},
      {L"9223372036854775807", false, 0, true, std::numeric_limits<Int64>::max()},
      {L"9223372036854775808", false, 0, false, 0},
      {L"-9223372036854775808", false, 0, true, std::numeric_limits<Int64>::min()},
      {L"99999999999999999999", false, 0, false, 0},
      {L"x1f", true, 31, true, 31},
      {L"X1F", true, 31, true, 31},
      {L"0X1f", true, 31, true, 31},
      {L"$7FFFFFFF", true, 2147483647, true, 2147483647ll},
      {L"$80000000", false, 0, true, 2147483648ll},
      {L"$7FFFFFFFFFFFFFFF", false, 0, true, std::numeric_limits<Int64>::max()},
      {L"$FFFFFFFFFFFFFFFF", false, 0, false, 0},
      {L"1F", false, 0, false, 0},
      {L"$1G", false, 0, false, 0},
      {L"", false, 0, false, 0},
      {L"   ", false, 0, false, 0},
      {L"-", false, 0, false, 0},
      {L"+", false, 0, false, 0},
      {L"$", false, 0, false, 0},
      {L"0x", false, 0, false, 0},
      {L"0x-1", false, 0, false, 0},
      {L"- 5", false, 0, false, 0},
      {L"--5", false, 0, false, 0},
      {L"5.0", false, 0, false, 0},
      {std::wstring(L"4\0"
                    L"2",
                    3),
       false, 0, false, 0},
      {L"\u0663", false, 0, false, 0},
  };
  for (const ParseCase &c : cases) {
    // Narrowing each character can garble the wide ones, which is harmless because this is only a
    // label for failures.
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    // A failure leaves the caller's value alone.
    Int32 value32 = 99;
    EXPECT_EQ(ParseInt32(c.Text, value32), c.Ok32 ? kS_OK : kE_INVALIDARG);
    EXPECT_EQ(value32, c.Ok32 ? c.Value32 : 99);
    Int64 value64 = 99;
    EXPECT_EQ(ParseInt64(c.Text, value64), c.Ok64 ? kS_OK : kE_INVALIDARG);
    EXPECT_EQ(value64, c.Ok64 ? c.Value64 : 99);
  }
}

TEST(ClearPropVariant, FreesStringsAndEmptiesPlainValues) {
  // The record takes over this string, so clearing it is what frees it. Nothing else here may free
  // it.
  PROPVARIANT text = Bstr(platform::AllocBstr(L"owned"));
  EXPECT_EQ(ClearPropVariant(text), kS_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(text.bstrVal, nullptr);
  // A second clear of the emptied record must not free anything again.
  EXPECT_EQ(ClearPropVariant(text), kS_OK);

  const PROPVARIANT plain[] = {Empty(), OfTag(VT_NULL), I2(1),    I4(1),  R4(1),
                               R8(1),   Error(1),       Bool(-1), I1(1),  Ui1(1),
                               Ui2(1),  Ui4(1),         I8(1),    Ui8(1), FileTime(1)};
  // Iterates by copy, because clearing changes the record and the array is const.
  for (PROPVARIANT v : plain) {
    SCOPED_TRACE(v.vt);
    EXPECT_EQ(ClearPropVariant(v), kS_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
}

// Date and currency are refused although they own no memory. For the pointer tags the refusal
// matters more: the literals and gPharClass did not come from an allocator, and freeing them would
// be an error.
TEST(ClearPropVariant, RefusesOtherTagsAndLeavesThemAlone) {
  const PROPVARIANT others[] = {Date(44400.5), Cy(25000),          LpWstr(L"x"),
                                LpStr("x"),    Clsid(&gPharClass), OfTag(13)};
  for (const PROPVARIANT &original : others) {
    SCOPED_TRACE(original.vt);
    PROPVARIANT v = original;
    EXPECT_EQ(ClearPropVariant(v), kE_INVALIDARG);
    // Compares the whole record, so a change to the tag, the payload or the unused bytes would
    // show.
    EXPECT_EQ(std::memcmp(&v, &original, sizeof(v)), 0);
  }
}

TEST(PropVariantSet, FillsTheRecord) {
  PROPVARIANT v = Empty();
  SetPropBool(v, true);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  SetPropBool(v, false);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);

  // Overwriting without a clear is fine here because a bool owns nothing. The same holds for the
  // numbers and the file time below, but not for strings.
  v = Empty();
  SetPropUInt32(v, 0xFFFFFFFFu);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 0xFFFFFFFFu);

  v = Empty();
  SetPropUInt64(v, 0x123456789ABCDEF0ull);
  EXPECT_EQ(v.vt, VT_UI8);
  EXPECT_EQ(v.uhVal.QuadPart, 0x123456789ABCDEF0ull);

  v = Empty();
  SetPropFileTime(v, 0x0123456789ABCDEFull);
  EXPECT_EQ(v.vt, VT_FILETIME);
  EXPECT_EQ(v.filetime.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(v.filetime.dwHighDateTime, 0x01234567u);

  v = Empty();
  SetPropString(v, L"na\u00EFve");
  ASSERT_EQ(v.vt, VT_BSTR);
  // The length is in bytes and leaves out the terminator: 10 where wchar_t has two bytes, 20 where
  // it has four.
  EXPECT_EQ(platform::BstrByteLength(v.bstrVal), 5 * sizeof(wchar_t));
  std::wstring text;
  EXPECT_EQ(PropVariantToString(v, text), kS_OK);
  EXPECT_EQ(text, L"na\u00EFve");
  // Frees the string before the record is filled again; overwriting it would lose the pointer.
  EXPECT_EQ(ClearPropVariant(v), kS_OK);

  // Five bytes with a zero among them: the length must stay exactly 5, not be rounded to whole
  // wide characters, and the contents have to be compared as raw memory because a string
  // comparison could stop early.
  const Byte raw[] = {0xAF, 0xD0, 0x00, 0x39, 0x01};
  SetPropBytes(v, raw, sizeof(raw));
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(platform::BstrByteLength(v.bstrVal), sizeof(raw));
  EXPECT_EQ(std::memcmp(v.bstrVal, raw, sizeof(raw)), 0);
  EXPECT_EQ(ClearPropVariant(v), kS_OK);
}

}  // namespace
