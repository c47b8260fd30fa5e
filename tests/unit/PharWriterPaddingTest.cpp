// When the writer must pad the manifest so that no reader takes bytes of the manifest
// length for the end of the stub.
#include <gtest/gtest.h>

#include <string>

#include "phar/handler/PharWriter.h"

namespace {

TEST(ManifestLengthPadding, ByStubEndAndLength) {
  const std::string halt = "__HALT_COMPILER();";
  struct TCase {
    std::string StubTail;
    UInt32 Length;
    bool Pad;
  } cases[] = {
      // PHP's rule: a CR or LF as the low byte, whatever the stub ends with.
      {halt + " ?>\r\n", 0x10A, true},
      {halt + " ?>\r\n", 0x0D, true},
      {halt + " ?>\r\n", 0x20, false},
      {halt + " ?>\r\n", 0x0B, false},
      {halt + " ?>", 0x0A, true},
      {halt + " ?>", 0x30D, true},
      {halt + " ?>", 0x20, false},
      {halt + " ?>\n", 0x0D, true},
      {halt + " ?>\n", 0x3E, false},
      // Our reader's stub search runs on over any part of " ?>" after the terminator.
      {halt, 0x20, true},
      {halt, 0x120, true},
      {halt, 0x21, false},
      {halt + " ", 0x3F, true},
      {halt + " ", 0x20, false},
      {halt + " ?", 0x3E, true},
      {halt + " ?", 0x3F, false},
      {"x" + halt, 0x1000, false},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(ManifestLengthNeedsPadding(c.StubTail, c.Length), c.Pad)
        << "stub end \"" << c.StubTail.substr(halt.size()) << "\", length 0x" << std::hex
        << c.Length;
  }
}

}  // namespace
