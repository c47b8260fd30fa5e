/*
 * Checks IsValidUtf8 against a table of raw byte strings, each with the verdict expected:
 * sequences of one to four bytes, then the ways a sequence can be malformed.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/Utf8.h"

namespace {

TEST(Utf8, WellFormedOnly) {
  const struct {
    // A literal is split where a letter that is a hex digit follows an escape, since "\x9Fe" would
    // be read as one escape.
    std::string Bytes;
    bool Valid;
  } cases[] = {
      {"", true},
      {"plain.txt", true},
      {"Gr\xC3\xBC\xC3\x9F" "e", true},
      {"\xE6\x97\xA5", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBD", true},
      {"caf\xE9", false},           // Windows-1252
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},              // stray continuation
      {"\xE6\x97", false},          // cut short
      {"\xE6\x97z", false},
      {"\xFF", false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Bytes;
}

}  // namespace
