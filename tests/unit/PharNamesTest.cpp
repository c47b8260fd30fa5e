// The names PHP reads back, as PHP 8.2's writer and reader treat them (the host test of names
// checks the same table against PHP itself), and the stub's name in the listing.
#include <gtest/gtest.h>

#include "phar/format/PharNames.h"

namespace {

// Each row runs on its own, and the accepted ones show what is dropped: one leading slash, then
// one "./". A second slash or a dot part further in refuses the name.
TEST(PharNames, NormalisedAcceptedOrRefusedAsPhpReadsThem) {
  constexpr TPharNameCheck kOk = TPharNameCheck::kAccepted;
  constexpr TPharNameCheck kBad = TPharNameCheck::kInvalid;
  constexpr TPharNameCheck kNotUtf8 = TPharNameCheck::kNotUtf8;
  struct TCase {
    std::string Name;
    // Passed on to NormalizePharName: a single trailing slash is accepted for a directory, as in
    // "d/", but refused for a file, as in "y.txt/".
    bool Directory;
    TPharNameCheck Check;
    // Compared only when Check is kOk; refused rows leave it empty.
    std::string Stored;
  } cases[] = {
      {"a.txt", false, kOk, "a.txt"},
      {"/abs.txt", false, kOk, "abs.txt"},
      {"/full/path/a.txt", false, kOk, "full/path/a.txt"},
      {"./y.txt", false, kOk, "y.txt"},
      {"/./y.txt", false, kOk, "y.txt"},
      {"d/", true, kOk, "d/"},
      {"/d/", true, kOk, "d/"},
      {"...", false, kOk, "..."},
      {"..a/b..", false, kOk, "..a/b.."},
      {".hidden/.x", false, kOk, ".hidden/.x"},
      {"d/.phar/x", false, kOk, "d/.phar/x"},
      {".Phar/x", false, kOk, ".Phar/x"},
      {"q?:<>|\"\x7F", false, kOk, "q?:<>|\"\x7F"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", false, kOk, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"", false, kBad, ""},
      {"/", false, kBad, ""},
      {"./", false, kBad, ""},
      {"x//y.txt", false, kBad, ""},
      {"//two.txt", false, kBad, ""},
      {"y.txt/", false, kBad, ""},
      {"d//", true, kBad, ""},
      {".", false, kBad, ""},
      {"a/./b.txt", false, kBad, ""},
      {"x/../y.txt", false, kBad, ""},
      {"../y.txt", false, kBad, ""},
      {"a/...", false, kBad, ""},
      {".../b", false, kBad, ""},
      {"new\nline", false, kBad, ""},
      {"tab\t", false, kBad, ""},
      {"ctl\x01", false, kBad, ""},
      {"st*r", false, kBad, ""},
      {"a\\b", false, kBad, ""},
      {".phar", false, kBad, ""},
      {".phar/x", false, kBad, ""},
      {".pharignore", false, kBad, ""},
      {"/.pharrc", false, kBad, ""},
      {".phar.json", false, kBad, ""},
      {"caf\xE9", false, kNotUtf8, ""},
      {"\xC0\xAF", false, kNotUtf8, ""},
      {"\xED\xA0\x80", false, kNotUtf8, ""},
      {"\xF4\x90\x80\x80", false, kNotUtf8, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // NormalizePharName rewrites its argument in place, so it gets a copy and c.Name stays whole
    // for the comparison below.
    std::string name = c.Name;
    EXPECT_EQ(NormalizePharName(name, c.Directory), c.Check);
    // A refused name must come back untouched: "x//y.txt" stays as it is, while "/./y.txt" becomes
    // "y.txt".
    EXPECT_EQ(name, c.Check == kOk ? c.Stored : c.Name);
  }
}

TEST(PharNames, StubIsListedApartFromEntriesThatClashWithIt) {
  // Puts the stub at index 0, with no name set, and the given names after it.
  auto listed = [](std::vector<std::string> names) {
    std::vector<Tkav7zPharFile> items(1 + names.size());
    items[0].IsStub = true;
    for (size_t i = 0; i < names.size(); ++i) items[i + 1].Name = names[i];
    return StubItemName(items.data(), items.size());
  };
  // Neither a longer name nor the same name inside a directory is a clash.
  EXPECT_EQ(listed({"a.txt", "_STUB_x", "d/_STUB_"}), "_STUB_");
  EXPECT_EQ(listed({"_STUB_"}), ".phar/stub.php");
  EXPECT_EQ(listed({"_stub_"}), ".phar/stub.php");  // one file where letter case counts not
  // The entry makes _STUB_ a directory, so no file can be listed under that name.
  EXPECT_EQ(listed({"_STUB_/x.php"}), ".phar/stub.php");
  EXPECT_EQ(listed({"_STUB_/"}), ".phar/stub.php");
  // A file named .phar rules out .phar/stub.php, which needs it as a directory, so numbering
  // starts at 1.
  EXPECT_EQ(listed({"_STUB_", ".phar"}), "_STUB_.1");
  EXPECT_EQ(listed({"_STUB_", ".phar/stub.php", "_STUB_.1/x"}), "_STUB_.2");
  // Here .phar is a directory, and the stub can be listed inside it.
  EXPECT_EQ(listed({"_STUB_", ".phar/"}), ".phar/stub.php");
  // The lowest free number wins: 1 is taken, 2 is taken by a directory in other letter case, and 4
  // does not matter as 3 is free.
  EXPECT_EQ(listed({"_STUB_", ".phar", "_STUB_.1", "_STUB_.01", "_stub_.2/x", "_STUB_.4"}), "_STUB_.3");
  // Every number taken up to the count: the next one, in two passes.
  std::vector<std::string> many = {"_STUB_", ".phar"};
  for (int n = 1; n <= 20000; ++n) many.push_back("_STUB_." + std::to_string(n));
  EXPECT_EQ(listed(many), "_STUB_.20001");
}

}  // namespace
