// A bounds-checked reader of DER elements, for the key structures the CryptoAPI does not
// take as they are (PKCS #8 and its encrypted form).
#pragma once

#include <cstddef>
#include <cstring>

#include "interfaces/Host.h"

namespace platform {

// One DER element: its tag, and where its content lies.
struct TDer {
  Byte Tag = 0;
  const Byte *Content = nullptr;
  size_t Size = 0;
};

// Reads the element at `p` (below `end`) and moves `p` past it.
inline bool ReadDer(const Byte *&p, const Byte *end, TDer &out) noexcept {
  if (end - p < 2) return false;
  out.Tag = *p++;
  size_t length = *p++;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || static_cast<size_t>(end - p) < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < length) return false;
  out.Content = p;
  out.Size = length;
  p += length;
  return true;
}

inline bool IsOid(const TDer &oid, const Byte *value, size_t size) noexcept {
  return oid.Tag == 0x06 && oid.Size == size && std::memcmp(oid.Content, value, size) == 0;
}

}  // namespace platform
