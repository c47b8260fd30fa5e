// PHP's serialize() text, as a PHAR stores metadata, read into a one-line tree for people to
// read; nothing in it is ever evaluated or created. The text is checked against the
// format's grammar as PHP's unserialize() reads it, and read within fixed bounds of depth,
// values and shown text, so that any input costs one pass over its bytes.
//
// What it shows:
//   N; b:1; i:-7; d:1.5 (and INF, -INF, NAN)    null  true  -7  1.5  INF
//   s:3:"a\"b";  S:3:"\61bc";                    "a\"b"  "abc"
//   a:2:{i:0;s:1:"x";s:1:"k";i:1;}               [0 => "x", "k" => 1]
//   O:3:"Foo":3:{...}                            object Foo {"a" => 1, "b" (protected) => 2,
//                                                "c" (private Foo) => 3}
//   C:3:"Foo":2:{xy}                             object Foo (Serializable) "xy"
//   E:11:"Suit:Hearts";                          enum Suit::Hearts
//   r:2;  R:2;                                   same object as value 2, reference to value 2
// Values count from 1 in the order they appear, the whole text being value 1, as PHP counts
// them for r: and R: (every value but an R: counts; array keys and property names do not).
// Bytes of strings and names are shown as PrintableText shows them, with a double quote
// inside a string as \".
//
// Serialized objects (O: and C:) are the classes whose code PHP runs when it unserializes
// the text; their names are collected. Enum cases run no code and are not counted among them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TPhpSerializedLimits {
  // Arrays and objects inside one another.
  size_t MaxDepth = 64;
  // Values of every kind, as they are counted for references.
  size_t MaxValues = 100000;
  // UTF-16 units of the shown text; the tree is cut there with a mark.
  size_t MaxTextUnits = 4096;
  // Distinct class names kept.
  size_t MaxClasses = 16;
};

enum class TPhpSerializedStatus {
  kDecoded,
  // Not PHP's serialize() text, or more after the value: the point where it went wrong is
  // in StoppedAt.
  kMalformed,
  kTooDeep,
  kTooManyValues,
};

struct TPhpSerializedTree {
  TPhpSerializedStatus Status = TPhpSerializedStatus::kMalformed;
  // The tree, only when decoded.
  std::wstring Text;
  // The classes of the objects met before the reading ended, as stored (bytes), distinct,
  // in the order of their first object; at most MaxClasses, MoreClasses telling of others.
  std::vector<std::string> Classes;
  bool MoreClasses = false;
  // Where the reading ended: the size of the input when it was decoded.
  size_t StoppedAt = 0;
  // The reading stopped short and the bytes after that point hold "O:" or "C:": they may
  // hold objects that were not read.
  bool MayHoldMoreObjects = false;
};

// `withText` false reads only the classes and the status, without making the tree.
TPhpSerializedTree ReadPhpSerialized(std::string_view bytes, const TPhpSerializedLimits &limits = {},
                                     bool withText = true);

// A class name as shown: its bytes as PrintableText shows them, but with its namespace
// separators as they are.
std::wstring PhpClassNameText(std::string_view name);
