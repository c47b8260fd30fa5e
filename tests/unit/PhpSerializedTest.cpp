#include <gtest/gtest.h>

#include <string>

#include "phar/inspect/PharMetadata.h"
#include "phar/inspect/PhpSerialized.h"

namespace {

using S = TPhpSerializedStatus;

// A literal with NULs in it, whole.
template <size_t N>
std::string Bytes(const char (&text)[N]) { return std::string(text, N - 1); }

// Every kind of value, as PHP 8.2's serialize() writes it (and the forms its unserialize()
// also takes), and what is shown of it.
TEST(PhpSerialized, EveryKindOfValueAsATree) {
  const struct {
    std::string In;
    std::wstring Text;
  } cases[] = {
      {"N;", L"null"},
      {"b:1;", L"true"},
      {"b:0;", L"false"},
      {"i:42;", L"42"},
      {"i:-7;", L"-7"},
      {"i:+5;", L"5"},
      {"i:007;", L"7"},
      {"i:-9223372036854775808;", L"-9223372036854775808"},
      {"i:9223372036854775807;", L"9223372036854775807"},
      {"d:1.5;", L"1.5"},
      {"d:0.1;", L"0.1"},
      {"d:-0;", L"-0"},
      {"d:1.0E+25;", L"1.0E+25"},
      {"d:.5e-3;", L".5e-3"},
      {"d:5.;", L"5."},
      {"d:INF;", L"INF"},
      {"d:-INF;", L"-INF"},
      {"d:NAN;", L"NAN"},
      {"s:0:\"\";", L"\"\""},
      {"s:3:\"1.2\";", L"\"1.2\""},
      // Quotes and backslashes inside get a backslash; other bytes as PrintableText shows them.
      {"s:3:\"a\"b\";", L"\"a\\\"b\""},
      {"s:3:\"a\\b\";", L"\"a\\\\b\""},
      {"s:4:\"caf\xE9\";", L"\"caf\\xE9\""},
      {"s:5:\"caf\xC3\xA9\";", L"\"caf\u00E9\""},
      {"s:3:\"a\nb\";", L"\"a\\x0Ab\""},
      {"S:3:\"\\61bc\";", L"\"abc\""},
      {"S:2:\"\\00\\FF\";", L"\"\\x00\\xFF\""},
      {"a:0:{}", L"[]"},
      {"a:2:{i:0;s:1:\"x\";s:1:\"k\";i:1;}", L"[0 => \"x\", \"k\" => 1]"},
      {"a:1:{S:1:\"\\6b\";N;}", L"[\"k\" => null]"},
      {"a:1:{i:0;a:1:{i:0;a:0:{}}}", L"[0 => [0 => []]]"},
      {Bytes("O:3:\"Foo\":4:{s:1:\"a\";i:1;s:4:\"\0*\0b\";i:2;s:6:\"\0Foo\0c\";i:3;i:7;b:1;}"),
       L"object Foo {\"a\" => 1, \"b\" (protected) => 2, \"c\" (private Foo) => 3, 7 => true}"},
      {"O:8:\"stdClass\":0:{}", L"object stdClass {}"},
      {"O:8:\"App\\Tool\":0:{}", L"object App\\Tool {}"},
      {"C:11:\"ArrayObject\":2:{xy}", L"object ArrayObject (Serializable) \"xy\""},
      {"C:3:\"Foo\":0:{}", L"object Foo (Serializable) \"\""},
      {"E:11:\"Suit:Hearts\";", L"enum Suit::Hearts"},
      // Values count from 1, the whole being 1, every value but R: counted, keys not.
      {"a:2:{i:0;O:8:\"stdClass\":0:{}i:1;r:2;}",
       L"[0 => object stdClass {}, 1 => same object as value 2]"},
      {"a:2:{i:0;a:1:{i:0;i:5;}i:1;R:3;}", L"[0 => [0 => 5], 1 => reference to value 3]"},
      {"a:3:{i:0;i:1;i:1;R:2;i:2;R:2;}",
       L"[0 => 1, 1 => reference to value 2, 2 => reference to value 2]"},
      {"a:1:{i:0;R:1;}", L"[0 => reference to value 1]"},
  };
  for (const auto &c : cases) {
    const TPhpSerializedTree tree = ReadPhpSerialized(c.In);
    EXPECT_EQ(tree.Status, S::kDecoded) << c.In;
    EXPECT_EQ(tree.Text, c.Text) << c.In;
    EXPECT_EQ(tree.StoppedAt, c.In.size()) << c.In;
    EXPECT_FALSE(tree.MayHoldMoreObjects) << c.In;
  }
}

// The classes of serialized objects, each once, in the order met; enum cases are no objects.
TEST(PhpSerialized, ClassesOfObjectsAreCollected) {
  const struct {
    std::string In;
    std::vector<std::string> Classes;
  } cases[] = {
      {"a:1:{s:1:\"k\";s:14:\"O:3:\"Foo\":0:{}\";}", {}},
      {"E:11:\"Suit:Hearts\";", {}},
      {"O:3:\"Foo\":1:{s:1:\"b\";O:3:\"Bar\":0:{}}", {"Foo", "Bar"}},
      {"a:3:{i:0;O:3:\"Foo\":0:{}i:1;C:3:\"Baz\":0:{}i:2;O:3:\"Foo\":0:{}}", {"Foo", "Baz"}},
      {"O:8:\"A\\B\\Tool\":0:{}", {"A\\B\\Tool"}},
  };
  for (const auto &c : cases) {
    const TPhpSerializedTree tree = ReadPhpSerialized(c.In);
    EXPECT_EQ(tree.Status, S::kDecoded) << c.In;
    EXPECT_EQ(tree.Classes, c.Classes) << c.In;
    EXPECT_FALSE(tree.MoreClasses) << c.In;
  }
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "a:1:{i:0;";
  text += "N;";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

std::string Counted(int values) {
  std::string text = "a:" + std::to_string(values) + ":{";
  for (int i = 0; i < values; ++i) text += "i:" + std::to_string(i) + ";N;";
  return text + "}";
}

// Each bound, just within and just past; past the text's bound the tree is cut whole.
TEST(PhpSerialized, BoundsOfDepthValuesTextAndClasses) {
  TPhpSerializedLimits limits;
  limits.MaxDepth = 4;
  EXPECT_EQ(ReadPhpSerialized(Nested(4), limits).Status, S::kDecoded);
  const TPhpSerializedTree deep = ReadPhpSerialized(Nested(5), limits);
  EXPECT_EQ(deep.Status, S::kTooDeep);
  EXPECT_EQ(deep.Text, L"");
  // The default is deep enough for what PHP writes, and no deeper than a stack can take.
  EXPECT_EQ(ReadPhpSerialized(Nested(64)).Status, S::kDecoded);
  EXPECT_EQ(ReadPhpSerialized(Nested(100000)).Status, S::kTooDeep);

  limits = {};
  limits.MaxValues = 11;  // the array and ten elements
  EXPECT_EQ(ReadPhpSerialized(Counted(10), limits).Status, S::kDecoded);
  EXPECT_EQ(ReadPhpSerialized(Counted(11), limits).Status, S::kTooManyValues);
  // R: is no value of its own.
  EXPECT_EQ(ReadPhpSerialized("a:2:{i:0;i:1;i:1;R:2;}", [] {
              TPhpSerializedLimits l;
              l.MaxValues = 2;
              return l;
            }()).Status,
            S::kDecoded);

  limits = {};
  limits.MaxTextUnits = 12;
  EXPECT_EQ(ReadPhpSerialized("s:10:\"0123456789\";", limits).Text, L"\"0123456789\"");
  EXPECT_EQ(ReadPhpSerialized("s:11:\"0123456789a\";", limits).Text,
            L"\"0123456789a ... [cut: first 12 characters shown]");
  // An escape is never split.
  EXPECT_EQ(ReadPhpSerialized("s:12:\"0123456789\x01\x02\";", limits).Text,
            L"\"0123456789 ... [cut: first 12 characters shown]");
  // Past the cut the value is still read to its end, for its classes and its checks.
  const TPhpSerializedTree cut =
      ReadPhpSerialized("a:2:{i:0;s:20:\"01234567890123456789\";i:1;O:3:\"Foo\":0:{}}", limits);
  EXPECT_EQ(cut.Status, S::kDecoded);
  EXPECT_EQ(cut.Classes, std::vector<std::string>{"Foo"});
  EXPECT_EQ(ReadPhpSerialized("a:2:{i:0;s:20:\"01234567890123456789\";i:1;x}", limits).Status,
            S::kMalformed);
  // A string of many megabytes costs only what is shown.
  const std::string big(8 << 20, 'q');
  const TPhpSerializedTree large =
      ReadPhpSerialized("s:" + std::to_string(big.size()) + ":\"" + big + "\";");
  EXPECT_EQ(large.Status, S::kDecoded);
  EXPECT_EQ(large.Text.size(), 4096 + std::wstring(L" ... [cut: first 4096 characters shown]").size());

  limits = {};
  limits.MaxClasses = 2;
  const TPhpSerializedTree many =
      ReadPhpSerialized("a:3:{i:0;O:1:\"A\":0:{}i:1;O:1:\"B\":0:{}i:2;O:1:\"C\":0:{}}", limits);
  EXPECT_EQ(many.Classes, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(many.MoreClasses);
}

// Not serialize() text: nothing is shown of the tree, the classes met before the fault stay,
// and the rest is searched for what may be objects.
TEST(PhpSerialized, MalformedInputIsRefusedWhereItGoesWrong) {
  const struct {
    std::string In;
    size_t StoppedAt;
    bool MayHoldMore;
  } cases[] = {
      {"", 0, false},
      {"N", 0, false},
      {"x:1;", 0, false},
      {"b:2;", 2, false},
      {"b:1", 3, false},
      {"i:;", 2, false},
      {"i:1x;", 3, false},
      {"i:9223372036854775808;", 20, false},
      {"d:.;", 3, false},
      {"d:1e;", 4, false},
      {"d:inf;", 2, false},
      {"s:5:\"abc\";", 10, false},
      {"s:3:\"abc\"", 9, false},
      {"s:3:\"abcd\";", 8, false},
      {"s:-1:\"\";", 2, false},
      {"s:99999999999999999999999:\"\";", 4, false},
      {"S:2:\"\\6\";", 5, false},
      {"S:1:\"\\zz\";", 5, false},
      {"a:1:{}", 5, false},
      {"a:1:{N;N;}", 5, false},
      {"a:1:{d:1;N;}", 7, false},
      {"a:1:{i:0;N;", 11, false},
      {"a:2000000000:{i:0;N;}", 5, false},
      {"O:0:\"\":0:{}", 6, false},
      {"O:3:\"F-o\":0:{}", 9, false},
      {"O:3:\"Foo\":1:{N;N;}", 13, false},
      {"C:3:\"Foo\":5:{xy}", 13, false},
      {"E:4:\"Suit\";", 11, false},
      {"E:5:\"Suit:\";", 12, false},
      {"r:1;", 4, false},
      {"R:0;", 4, false},
      {"a:1:{i:0;R:3;}", 13, false},
      // Bytes after the value.
      {"N;N;", 2, false},
      {"i:1; O:3:\"Foo\":0:{}", 4, true},
      // The classes met before the fault stay; what follows it may hold more.
      {"a:2:{i:0;O:3:\"Foo\":0:{}i:1;x:O:3:\"Bar\":0:{}}", 27, true},
  };
  for (const auto &c : cases) {
    const TPhpSerializedTree tree = ReadPhpSerialized(c.In);
    EXPECT_EQ(tree.Status, S::kMalformed) << c.In;
    EXPECT_EQ(tree.Text, L"") << c.In;
    EXPECT_EQ(tree.StoppedAt, c.StoppedAt) << c.In;
    EXPECT_EQ(tree.MayHoldMoreObjects, c.MayHoldMore) << c.In;
  }
  const TPhpSerializedTree partial =
      ReadPhpSerialized("a:2:{i:0;O:3:\"Foo\":0:{}i:1;x:O:3:\"Bar\":0:{}}");
  EXPECT_EQ(partial.Classes, std::vector<std::string>{"Foo"});
  // A bound reached is searched the same way.
  TPhpSerializedLimits limits;
  limits.MaxDepth = 1;
  EXPECT_TRUE(ReadPhpSerialized("a:1:{i:0;a:1:{i:0;O:3:\"Foo\":0:{}}}", limits).MayHoldMoreObjects);
}

// What the host shows: the tree, or the bytes escaped as before when they do not read; the
// classes; the archive's warning, which names every class once and tells of what may hold more.
TEST(PhpSerialized, CommentObjectsAndWarningOfTheMetadata) {
  EXPECT_EQ(MetadataCommentText(""), L"");
  EXPECT_EQ(MetadataCommentText("a:1:{s:1:\"k\";b:1;}"), L"[\"k\" => true]");
  EXPECT_EQ(MetadataCommentText("s:9:\"caf\xE9\";"), L"s:9:\"caf\\xE9\";");
  EXPECT_EQ(MetadataCommentText(std::string(5000, 'q')),
            std::wstring(4096, L'q') + L" ... [cut: 4096 of 5000 bytes shown]");

  EXPECT_EQ(MetadataObjectsText(""), L"");
  EXPECT_EQ(MetadataObjectsText("a:0:{}"), L"");
  EXPECT_EQ(MetadataObjectsText("a:2:{i:0;O:3:\"Foo\":0:{}i:1;O:7:\"App\\Bar\":0:{}}"),
            L"Foo, App\\Bar");
  EXPECT_EQ(MetadataObjectsText("i:1;O:3:\"Foo\":0:{}"),
            L"none read, but what could not be read may hold some");
  EXPECT_EQ(MetadataObjectsText("a:2:{i:0;O:3:\"Foo\":0:{}i:1;x;O:3:\"Bar\":0:{}}"),
            L"Foo; more that could not be read may hold others");

  std::vector<Tkav7zPharFile> items(3);
  items[0].IsStub = true;
  EXPECT_EQ(MetadataObjectsWarning("a:0:{}", items), L"");
  items[1].Metadata = "O:3:\"Foo\":0:{}";
  items[2].Metadata = "a:2:{i:0;O:3:\"Bar\":0:{}i:1;O:3:\"Foo\":0:{}}";
  const std::wstring why =
      L" (PHP before 8.0 creates them, running their code, whenever it opens the archive)";
  EXPECT_EQ(MetadataObjectsWarning("C:3:\"Baz\":0:{}", items),
            L"The metadata holds serialized PHP objects" + why + L": Baz, Foo, Bar");
  items[2].Metadata = "N;O:3:\"Bar\":0:{}";
  EXPECT_EQ(MetadataObjectsWarning("", items), L"The metadata holds serialized PHP objects" + why +
                                                   L": Foo; more that could not be read may hold others");
  items[1].Metadata.clear();
  EXPECT_EQ(MetadataObjectsWarning("", items),
            L"The metadata could not be read whole and may hold serialized PHP objects" + why);
  // Past sixteen classes the warning says there are others.
  std::string many = "a:20:{";
  for (int i = 0; i < 20; ++i) many += "i:" + std::to_string(i) + ";O:3:\"C" + std::to_string(10 + i) + "\":0:{}";
  many += "}";
  items[2].Metadata = many;
  const std::wstring warning = MetadataObjectsWarning("", items);
  EXPECT_NE(warning.find(L"C25, and others"), std::wstring::npos) << warning;
  EXPECT_EQ(warning.find(L"C26"), std::wstring::npos) << warning;
}

}  // namespace
