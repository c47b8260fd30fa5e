#include "phar/read/OtherContainers.h"

#include <cstring>

namespace {
constexpr size_t kTarBlockSize = 512;
constexpr size_t kTarChecksumOffset = 148;
constexpr size_t kTarChecksumSize = 8;

bool StartsWith(const Byte *head, size_t held, const char *magic, size_t size) {
  return held >= size && std::memcmp(head, magic, size) == 0;
}

// The checksum field as PHP reads it: leading blanks, then octal digits up to the first
// other character.
UInt32 StoredTarChecksum(const Byte *field) {
  size_t i = 0;
  while (i < kTarChecksumSize && field[i] == ' ') ++i;
  UInt32 value = 0;
  for (; i < kTarChecksumSize && field[i] >= '0' && field[i] <= '7'; ++i)
    value = value * 8 + static_cast<UInt32>(field[i] - '0');
  return value;
}

// The sum of the header's bytes with its checksum field counted as blanks.
UInt32 ComputedTarChecksum(const Byte *block) {
  UInt32 sum = 0;
  for (size_t i = 0; i < kTarBlockSize; ++i)
    sum += (i >= kTarChecksumOffset && i < kTarChecksumOffset + kTarChecksumSize) ? ' ' : block[i];
  return sum;
}

// PHP takes a name with ".tar" at its end or before another dot for a tar, even one whose
// first header is damaged.
bool NamedAsTar(const std::wstring &fileName) {
  const size_t at = fileName.find(L".tar");
  return at != std::wstring::npos && (at + 4 == fileName.size() || fileName[at + 4] == L'.');
}

// A tar's first 512 bytes are a header whose checksum matches, unless they begin with
// "<?php", which a stub does and a tar's first file name is taken never to.
bool PhpReadsAsTar(const Byte *head, size_t held, const std::wstring &fileName) {
  if (held < kTarBlockSize || StartsWith(head, held, "<?php", 5)) return false;
  return StoredTarChecksum(head + kTarChecksumOffset) == ComputedTarChecksum(head) ||
         NamedAsTar(fileName);
}
}  // namespace

bool PhpReadsAsOtherContainer(const Byte *head, size_t held, const std::wstring &fileName) {
  return StartsWith(head, held, "\x1F\x8B\x08", 3) ||  // gzip with Deflate
         StartsWith(head, held, "BZh", 3) ||           // bzip2
         StartsWith(head, held, "PK\x03\x04", 4) ||    // a zip's first local header
         PhpReadsAsTar(head, held, fileName);
}
