// The compression kinds of a PHAR entry, one row each: the flag value under
// kPharCompressionMask (Layout.h), the name the method list and the item's method show, the
// word of the "m" option, the host's coder and the properties that coder is given. Every part
// of the handler that deals with a compression kind reads it from here, so a new kind is a
// new row in front of the unknown one (and an enum line where the code names it).
#pragma once

#include <span>
#include <string_view>

#include "interfaces/Host.h"

// Compression classes, by their row in PharCompressionKinds(): the fixed order in which the
// method list names them. Only the classes the code names have a name here.
enum TPharCompressionClass : int {
  kPharStore = 0,
  kPharDeflate = 1,
  kPharBZip2 = 2,
};

// A property the kind's encoder is given besides the level, as ICompressSetCoderProperties
// takes it.
struct TPharCoderProperty {
  PROPID Id;
  UInt32 Value;
};

struct TPharCompressionKind {
  UInt32 Value;  // the flags under kPharCompressionMask; unused for the unknown class
  // As the method list and the item's method name it.
  std::string_view Name;
  // The word of the "m" option that chooses it for new entries; null where none does.
  const wchar_t *OptionWord;
  // The host's coder (kMethodCopy for stored entries, which need none).
  UInt64 MethodId;
  // What the encoder is given after the level; empty where the level is all it needs.
  std::span<const TPharCoderProperty> CoderProperties;
  // About what decoding one entry takes besides its output while it runs (the host's
  // decoder's state and its input buffer), measured with 7-Zip 26's decoders: what bounds
  // how many large entries decode at once.
  UInt32 DecodeMemory;
};

// The rows, the unknown class last (the table's size is checked against this count).
inline constexpr int kPharCompressionClassCount = 4;
inline constexpr TPharCompressionClass kPharUnknownCompression =
    static_cast<TPharCompressionClass>(kPharCompressionClassCount - 1);

std::span<const TPharCompressionKind> PharCompressionKinds() noexcept;
// The row of a class; the unknown one for a class out of range.
const TPharCompressionKind &CompressionKind(TPharCompressionClass c) noexcept;

TPharCompressionClass CompressionClassOf(UInt32 flags) noexcept;
std::string_view CompressionClassName(TPharCompressionClass c) noexcept;
