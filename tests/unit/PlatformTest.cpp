/*
 * Checks that the platform layer gives the same Windows-style results on either system: strings
 * with a length prefix, code page conversion, calendar and locale texts, Win32 error codes and a
 * recursive lock. Most tests run a table of inputs and expected outputs through the layer, and
 * conversions are run in both directions. Behaviour that belongs to one system sits under a _WIN32
 * condition. The tests do not depend on each other's order; the error tests set the thread's last
 * error themselves, just before the call that reads it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "utils/Errors.h"

namespace {

using platform::CalendarTime;

// Owns a BSTR for the length of a test.
struct BstrHolder {
  explicit BstrHolder(BSTR s) : S(s) {}
  // Runs on every way out of a test, also when an ASSERT returns early; the string may then be
  // null, which FreeBstr has to accept.
  ~BstrHolder() { platform::FreeBstr(S); }
  // A copy would free the same string twice.
  BstrHolder(const BstrHolder &) = delete;
  BstrHolder &operator=(const BstrHolder &) = delete;
  BSTR S;
};

TEST(PlatformBstr, CarriesLengthInBytesAndATerminator) {
  // The explicit count keeps the text after the embedded zero; without it the string would end
  // after "ab". The length in bytes depends on wchar_t: 8 where it has two bytes, 16 where it has
  // four.
  BstrHolder text(platform::AllocBstr(std::wstring(L"ab\0c", 4)));
  EXPECT_EQ(platform::BstrByteLength(text.S), 4 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(text.S, 4), std::wstring(L"ab\0c", 4));
  EXPECT_EQ(text.S[4], L'\0');

  // An empty string is a real allocation with a terminator, distinct from null.
  BstrHolder empty(platform::AllocBstr(L"", 0));
  ASSERT_NE(empty.S, nullptr);
  EXPECT_EQ(platform::BstrByteLength(empty.S), 0u);
  EXPECT_EQ(empty.S[0], L'\0');

  // With no source the given number of characters is allocated as zeros. The loop runs to index 3
  // inclusive to take in the terminator.
  BstrHolder zeros(platform::AllocBstr(nullptr, 3));
  EXPECT_EQ(platform::BstrByteLength(zeros.S), 3 * sizeof(wchar_t));
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeros.S[i], L'\0');

  // An odd number of bytes must be kept exactly, not rounded to whole characters.
  const unsigned char raw[5] = {0x01, 0xFF, 0x00, 0x7F, 0x80};
  BstrHolder bytes(platform::AllocBstrBytes(raw, sizeof(raw)));
  EXPECT_EQ(platform::BstrByteLength(bytes.S), 5u);
  EXPECT_EQ(std::memcmp(bytes.S, raw, sizeof(raw)), 0);

  EXPECT_EQ(platform::BstrByteLength(nullptr), 0u);
  platform::FreeBstr(nullptr);
}

#ifndef _WIN32
// The POSIX host reads the 4-byte prefix and frees the block from it with free().
TEST(PlatformBstr, PosixBlockLayout) {
  // The pointer handed out is that of the text, four bytes into the block. With a four-byte
  // wchar_t the prefix here is 12 and the terminator starts at offset 16 of the block.
  BstrHolder text(platform::AllocBstr(L"xyz"));
  const unsigned char *block = reinterpret_cast<const unsigned char *>(text.S) - 4;
  UInt32 prefix;
  std::memcpy(&prefix, block, 4);
  EXPECT_EQ(prefix, 3 * sizeof(wchar_t));
  wchar_t terminator;
  std::memcpy(&terminator, block + 4 + prefix, sizeof(terminator));
  EXPECT_EQ(terminator, L'\0');

  const char raw[3] = {'a', 'b', 'c'};
  BstrHolder bytes(platform::AllocBstrBytes(raw, 3));
  const unsigned char *bytesBlock = reinterpret_cast<const unsigned char *>(bytes.S) - 4;
  std::memcpy(&prefix, bytesBlock, 4);
  EXPECT_EQ(prefix, 3u);
  EXPECT_EQ(std::memcmp(bytesBlock + 4, raw, 3), 0);
  // A full wide terminator follows even a byte payload. Here it starts at offset 7, which is not
  // aligned for wchar_t, so it is copied out instead of read through a pointer.
  std::memcpy(&terminator, bytesBlock + 4 + 3, sizeof(terminator));
  EXPECT_EQ(terminator, L'\0');
}
#endif

// One row serves both directions: Bytes must convert to Text and Text back to exactly Bytes, so
// only pairs without loss belong here.
struct CodePageCase {
  const char *Name;
  UInt32 CodePage;
  std::string Bytes;
  std::wstring Text;
};

TEST(PlatformCodePage, RoundTrips) {
  // For U+1F600 the surrogates come from 0x1F600 - 0x10000 = 0xF600: its upper bits 0x3D give D83D
  // and its lower ten bits 0x200 give DE00.
  const CodePageCase cases[] = {
      {"utf8", 65001, "h\xC3\xA9\xE2\x82\xAC", L"h\u00E9\u20AC"},
      // The host's wide text is UTF-16 on both platforms, also in a 32-bit wchar_t.
      {"utf8 outside the basic plane", 65001, "\xF0\x9F\x98\x80!",
       std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), L'!'}},
#ifndef _WIN32
      // Through iconv, which works on code points (Wine has no GB18030).
      {"gb18030 outside the basic plane", 54936, "\x90\x30\x81\x30",
       std::wstring{wchar_t(0xD800), wchar_t(0xDC00)}},
#endif
      {"cp1252", 1252, "\x80\xE9z", L"\u20AC\u00E9z"},
      {"ascii", 20127, "plain", L"plain"},
      {"latin-1", 28591, "\xE9\xFF", L"\u00E9\u00FF"},
      {"latin-9", 28605, "\xA4", L"\u20AC"},
      {"oem us", 437, "\x82", L"\u00E9"},
      {"default code page", 0, "abc", L"abc"},
  };
  for (const CodePageCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::wstring text;
    ASSERT_TRUE(platform::MultiByteToWide(c.CodePage, c.Bytes, text));
    EXPECT_EQ(text, c.Text);
    std::string bytes;
    ASSERT_TRUE(platform::WideToMultiByte(c.CodePage, c.Text, bytes));
    EXPECT_EQ(bytes, c.Bytes);
  }
}

// The outputs start out as "stale" so that a refusal that leaves them untouched is noticed.
TEST(PlatformCodePage, RefusalsLeaveTheOutputEmpty) {
  std::wstring text = L"stale";
  std::string bytes = "stale";
  EXPECT_FALSE(platform::MultiByteToWide(12345, "abc", text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(platform::WideToMultiByte(12345, L"abc", bytes));
  EXPECT_TRUE(bytes.empty());

  // Empty input is refused too, even for a known code page. False therefore does not tell a caller
  // whether the page was unknown or there was nothing to convert.
  text = L"stale";
  bytes = "stale";
  EXPECT_FALSE(platform::MultiByteToWide(65001, "", text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(platform::WideToMultiByte(1252, L"", bytes));
  EXPECT_TRUE(bytes.empty());
}

// The system has the code pages it converts with; a number it does not know, or a UTF-16 or
// UTF-32 code page (no byte code page), it has not.
TEST(PlatformCodePage, WhichCodePagesTheSystemHas) {
  for (UInt32 known : {0u, 65001u, 1252u, 437u, 28591u, 932u, 20127u})
    EXPECT_TRUE(platform::HasCodePage(known)) << known;
  for (UInt32 unknown : {99999u, 12345u, 1200u, 1201u, 12000u, 0xFFFFFFFFu})
    EXPECT_FALSE(platform::HasCodePage(unknown)) << unknown;
}

#ifndef _WIN32
// A name is bytes on POSIX: those that are not UTF-8 pass through the host's escapes (U+EF00
// plus the byte), and so does the UTF-8 form of an escape itself, so that every byte string
// reads as a text of its own and converts back to the same bytes.
TEST(PlatformCodePage, PosixUtf8EscapesWhatIsNotUtf8) {
  // Bytes that form no valid sequence are escaped one by one. The form of U+EFE9, EE BF A9, is
  // valid UTF-8 but must be escaped as well: read as the character U+EFE9 it would convert back to
  // the single byte E9, and two names would become one.
  const struct {
    std::string Bytes;
    std::wstring Text;
  } cases[] = {
      {"caf\xE9.txt", L"caf\uEFE9.txt"},             // a Latin-1 name
      {"caf\xE8.txt", L"caf\uEFE8.txt"},             // its neighbour stays apart
      {"caf\xC3\xA9.txt", L"caf\u00E9.txt"},         // UTF-8 as it is
      {"\xC0\x80", L"\uEFC0\uEF80"},                // overlong lead byte, stray continuation
      {"a\x80", L"a\uEF80"},                          // stray continuation byte
      {"\xE2\x82", L"\uEFE2\uEF82"},                 // truncated
      {"\xE2\x82z", L"\uEFE2\uEF82z"},               // cut short by an ASCII byte
      {"\xED\xA0\x80", L"\uEFED\uEFA0\uEF80"},      // surrogate
      {"\xF4\x90\x80\x80", L"\uEFF4\uEF90\uEF80\uEF80"},  // beyond U+10FFFF
      {"\xFF", L"\uEFFF"},
      {"\xEE\xBF\xA9", L"\uEFEE\uEFBF\uEFA9"},      // the UTF-8 form of U+EFE9
      {"\xEE\xBD\xBF", L"\uEF7F"},                   // below the escapes: a character
      {"\xEF\xBF\xBD", L"\uFFFD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Bytes));
    // Code page 0 is the default one, which is UTF-8 on POSIX, so both numbers must behave alike.
    for (UInt32 codePage : {65001u, 0u}) {
      std::wstring text;
      EXPECT_TRUE(platform::MultiByteToWide(codePage, c.Bytes, text));
      EXPECT_EQ(text, c.Text);
      std::string bytes;
      EXPECT_TRUE(platform::WideToMultiByte(codePage, c.Text, bytes));
      EXPECT_EQ(bytes, c.Bytes);
    }
  }
  // Every byte alone, and every pair of bytes, reads as a text that gives it back.
  for (unsigned a = 1; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      // A second byte of 0 stands for no second byte, which gives 255 single bytes and 255 * 255
      // pairs. A zero byte itself is not tried.
      const std::string original = b == 0 ? std::string(1, char(a)) : std::string{char(a), char(b)};
      std::wstring text;
      std::string back;
      ASSERT_TRUE(platform::MultiByteToWide(65001, original, text));
      ASSERT_TRUE(platform::WideToMultiByte(65001, text, back));
      ASSERT_EQ(back, original) << a << " " << b;
    }
  }
  std::string bytes;
  // Lone surrogates are not text; a full code point in one wchar_t is still taken.
  const struct {
    std::wstring Text;
    std::string Bytes;
  } wide[] = {
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
      {std::wstring{wchar_t(0xDE00), L'a'}, "\xEF\xBF\xBD" "a"},
      {std::wstring{wchar_t(0xD83D), L'a'}, "\xEF\xBF\xBD" "a"},
      {std::wstring{L'a', wchar_t(0xD83D)}, "a\xEF\xBF\xBD"},
      {std::wstring{wchar_t(0x1F600)}, "\xF0\x9F\x98\x80"},
  };
  // Unlike bad bytes, bad wide text is not refused and does not round-trip: each unit that is no
  // character becomes U+FFFD, written EF BF BD, and its neighbours are kept.
  for (const auto &c : wide) {
    EXPECT_TRUE(platform::WideToMultiByte(65001, c.Text, bytes));
    EXPECT_EQ(bytes, c.Bytes);
  }
  // A character the code page lacks makes the conversion fail instead of being replaced. The
  // output still holds the last row's bytes, so the check for empty shows that it was cleared.
  EXPECT_FALSE(platform::WideToMultiByte(1252, L"\u4E00", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(platform::AnsiCodePage(), 65001u);
}
#else
// The value differs between machines, so it is compared with the system's answer and not with a
// number.
TEST(PlatformCodePage, WindowsAnsiCodePageIsTheSystems) {
  EXPECT_EQ(platform::AnsiCodePage(), GetACP());
}
#endif

TEST(PlatformText, LowerCase) {
  EXPECT_EQ(platform::LowerCase(L"ABC.Phar 09_Z"), L"abc.phar 09_z");
  EXPECT_EQ(platform::LowerCase(L""), L"");
}

struct CalendarCase {
  // Counts steps of 100 nanoseconds since the start of 1601, so ten million make a second.
  UInt64 FileTime;
  CalendarTime Expected;
};

TEST(PlatformCalendar, FileTimeToCalendar) {
  // The rows cover the zero point, the Unix epoch, the leap day of a century year, a time one step
  // short of the next second, which must be cut to 56 and not rounded to 57, and the largest value
  // accepted.
  const CalendarCase cases[] = {
      {0, {1601, 1, 1, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 1, 0, 0, 0}},
      {125963423990000000ull, {2000, 2, 29, 23, 59, 59}},
      {132715172969999999ull, {2021, 7, 23, 12, 34, 56}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 14, 2, 48, 5}},
  };
  for (const CalendarCase &c : cases) {
    SCOPED_TRACE(c.FileTime);
    CalendarTime t{};
    ASSERT_TRUE(platform::FileTimeToCalendar(c.FileTime, t));
    EXPECT_EQ(t.Year, c.Expected.Year);
    EXPECT_EQ(t.Month, c.Expected.Month);
    EXPECT_EQ(t.Day, c.Expected.Day);
    EXPECT_EQ(t.Hour, c.Expected.Hour);
    EXPECT_EQ(t.Minute, c.Expected.Minute);
    EXPECT_EQ(t.Second, c.Expected.Second);
  }
}

TEST(PlatformCalendar, RefusesNegativeFileTimes) {
  // Both have the top bit set and so are negative as signed 64-bit numbers; the first is the one
  // right after the largest accepted value.
  for (UInt64 fileTime : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
    CalendarTime t{};
    EXPECT_FALSE(platform::FileTimeToCalendar(fileTime, t));
    // Code 87 is the Win32 code for an invalid parameter, the one EINVAL maps to below.
    EXPECT_EQ(platform::LastOSErrorCode(), 87u);
  }
}

// The layout depends on the user's locale, so only the digits are looked for. The year is searched
// as "21", which fits two-digit and four-digit years, and the hour is left out because 13 may be
// shown as 1.
TEST(PlatformLocale, DateAndTimeTextsCarryTheirFields) {
  const CalendarTime t{2021, 7, 23, 13, 34, 56};
  const std::wstring date = platform::FormatShortDate(t);
  EXPECT_NE(date.find(L"23"), std::wstring::npos) << "day";
  EXPECT_NE(date.find(L"21"), std::wstring::npos) << "year";
  EXPECT_NE(date, platform::FormatShortDate(CalendarTime{2021, 7, 24, 13, 34, 56}));
  // The time of day must not show in the date, and further down the date must not show in the
  // time.
  EXPECT_EQ(date, platform::FormatShortDate(CalendarTime{2021, 7, 23, 0, 0, 0}));

  const std::wstring time = platform::FormatLongTime(t);
  EXPECT_NE(time.find(L"34"), std::wstring::npos) << "minute";
  EXPECT_NE(time.find(L"56"), std::wstring::npos) << "second";
  EXPECT_EQ(time, platform::FormatLongTime(CalendarTime{1999, 1, 2, 13, 34, 56}));
}

TEST(PlatformLocale, FormatDoubleUsesFifteenDigitsAndTheLocaleSeparator) {
  const std::wstring half = platform::FormatDouble(2.5);
  // Stops the test before the substr below, where a text shorter than two characters would wrap
  // the unsigned length.
  ASSERT_GE(half.size(), 3u);
  EXPECT_EQ(half.front(), L'2');
  EXPECT_EQ(half.back(), L'5');
  // What stands between the 2 and the 5 is the locale's separator; the later expectations are
  // built with it and so hold in any locale.
  const std::wstring separator = half.substr(1, half.size() - 2);
  EXPECT_EQ(separator.find_first_of(L"0123456789"), std::wstring::npos);

  EXPECT_EQ(platform::FormatDouble(42.0), L"42");
  EXPECT_EQ(platform::FormatDouble(-1234567.0), L"-1234567");
  EXPECT_EQ(platform::FormatDouble(1.0 / 3.0), L"0" + separator + L"333333333333333");
  EXPECT_EQ(platform::FormatDouble(0.1), L"0" + separator + L"1");
  EXPECT_EQ(platform::FormatDouble(1e20), L"1e+20");
  // Eighteen digits are rounded to fifteen, so ...345678 becomes ...346, and the exponent form is
  // used because the number has more digits than are kept.
  EXPECT_EQ(platform::FormatDouble(123456789012345678.0), L"1" + separator + L"23456789012346e+17");
}

TEST(PlatformErrors, ErrnoMapsToWin32Codes) {
  // Several errno values may share a code, as EACCES and EPERM do with 5. An unknown one must give
  // 31, a general failure, and never 0, which means success.
  const struct {
    int Errno;
    UInt32 Code;
  } cases[] = {
      {0, 0},       {ENOENT, 2},   {EACCES, 5}, {EPERM, 5},          {ENOMEM, 8},  {EEXIST, 80},
      {EINVAL, 87}, {ENOSPC, 112}, {EBADF, 6},  {ENAMETOOLONG, 206}, {EFBIG, 223}, {EIO, 1117},
      {ENOTDIR, 3}, {EMFILE, 4},   {EROFS, 19}, {-12345, 31},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::Win32CodeFromErrno(c.Errno), c.Code) << c.Errno;
}

// On POSIX only 112 has a counterpart here; any other code clears errno, which is what the test
// without a code relies on.
void SetLastOSError(UInt32 code) {
#ifdef _WIN32
  SetLastError(code);
#else
  errno = code == 112 ? ENOSPC : 0;
#endif
}

TEST(PlatformErrors, RaiseLastOSErrorCarriesTheCode) {
  SetLastOSError(112);
  EXPECT_EQ(platform::LastOSErrorCode(), 112u);
  try {
    // Set again because the check above may itself have made calls that change the last error.
    SetLastOSError(112);
    platform::RaiseLastOSError();
    FAIL() << "no exception";
  } catch (const EOSError &e) {
    EXPECT_EQ(e.ErrorCode, 112u);
  }
}

// A failure whose call left no code must still read as a failure, not as S_OK.
TEST(PlatformErrors, RaiseWithoutACodeIsStillAFailure) {
  try {
    SetLastOSError(0);
    platform::RaiseLastOSError();
    FAIL() << "no exception";
  } catch (const EOSError &e) {
    EXPECT_NE(e.ErrorCode, 0u);
    // Code 0 would turn into S_OK, so some other code has to be put in its place. Which one is
    // left open; the HRESULT made from it must be negative.
    EXPECT_LT(HResultFromWin32(e.ErrorCode), 0);
  }
}

// A second thread is needed because the owner of a recursive lock can take it again, so trying
// from the test's own thread would prove nothing. A lock it gets is released by that same thread,
// which leaves the count as it was, and the join makes the result ready to read.
bool TryLockFromAnotherThread(platform::RecursiveLock &lock) {
  bool acquired = false;
  std::thread other([&] {
    acquired = lock.TryLock();
    if (acquired) lock.Unlock();
  });
  other.join();
  return acquired;
}

TEST(PlatformLock, IsReentrantAndExcludesOtherThreads) {
  platform::RecursiveLock lock;
  EXPECT_TRUE(TryLockFromAnotherThread(lock));
  lock.Lock();
  lock.Lock();
  // A successful TryLock counts as a hold like Lock, so the lock is now held three times and needs
  // three calls of Unlock. Other threads stay shut out until the last one.
  EXPECT_TRUE(lock.TryLock());
  EXPECT_FALSE(TryLockFromAnotherThread(lock));
  lock.Unlock();
  lock.Unlock();
  EXPECT_FALSE(TryLockFromAnotherThread(lock)) << "still held once";
  lock.Unlock();
  EXPECT_TRUE(TryLockFromAnotherThread(lock));
}

}  // namespace
