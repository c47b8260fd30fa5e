#include <gtest/gtest.h>

#include <string>

#include "utils/PrintableText.h"

namespace {

// The host's wide text is UTF-16 on every platform.
std::wstring Utf16(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

TEST(PrintableText, PrintableUtf8PassesEverythingElseIsEscaped) {
  const struct {
    std::string Bytes;
    std::wstring Text;
  } cases[] = {
      {"", L""},
      {"a:1:{i:0;s:2:\"ok\";}", L"a:1:{i:0;s:2:\"ok\";}"},
      {"caf\xC3\xA9 \xE6\x97\xA5", Utf16(u"caf\u00E9 \u65E5")},
      {"\xF0\x9F\x98\x80", Utf16(u"\U0001F600")},
      // A backslash is doubled, so that an escape in the text is never taken for one.
      {"Foo\\Bar \\x41", L"Foo\\\\Bar \\\\x41"},
      // PHP's serialized protected property: NULs around the star.
      {std::string("s:6:\"\0*\0foo\";", 13), L"s:6:\"\\x00*\\x00foo\";"},
      {"a\nb\tc\r\x7F", L"a\\x0Ab\\x09c\\x0D\\x7F"},
      // Not UTF-8: a Windows-1252 byte, a stray continuation, a sequence cut short, an
      // overlong form and a surrogate.
      {"caf\xE9", L"caf\\xE9"},
      {"\x80x", L"\\x80x"},
      {"\xE6\x97", L"\\xE6\\x97"},
      {"\xC0\xAF", L"\\xC0\\xAF"},
      {"\xED\xA0\x80", L"\\xED\\xA0\\x80"},
      // Well-formed but unprintable: a C1 control, a right-to-left override, a byte order
      // mark, a line separator, a noncharacter.
      {"\xC2\x85", L"\\xC2\\x85"},
      {"x\xE2\x80\xAEy", L"x\\xE2\\x80\\xAEy"},
      {"\xEF\xBB\xBF", L"\\xEF\\xBB\\xBF"},
      {"\xE2\x80\xA8", L"\\xE2\\x80\\xA8"},
      {"\xEF\xBF\xBE", L"\\xEF\\xBF\\xBE"},
  };
  for (const auto &c : cases) EXPECT_EQ(PrintableText(c.Bytes, 100), c.Text) << c.Bytes;
}

TEST(PrintableText, LargeValuesAreCutBetweenCharacters) {
  const struct {
    std::string Bytes;
    size_t Max;
    std::wstring Text;
  } cases[] = {
      {"abc", 3, L"abc"},
      {"abcd", 3, L"abc ... [cut: 3 of 4 bytes shown]"},
      // A character is shown whole or not at all; an escaped byte counts as one byte.
      {"a\xF0\x9F\x98\x80", 4, L"a ... [cut: 1 of 5 bytes shown]"},
      {"a\xF0\x9F\x98\x80", 5, Utf16(u"a\U0001F600")},
      {"\x01\x02\x03", 2, L"\\x01\\x02 ... [cut: 2 of 3 bytes shown]"},
      {"abc", 0, L" ... [cut: 0 of 3 bytes shown]"},
  };
  for (const auto &c : cases) EXPECT_EQ(PrintableText(c.Bytes, c.Max), c.Text) << c.Bytes;
}

}  // namespace
