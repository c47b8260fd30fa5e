// Bytes that do not compress: a xorshift sequence from a seed, the same on every platform.
#pragma once

#include <cstddef>
#include <vector>

#include "interfaces/Host.h"

namespace testhost {

inline std::vector<Byte> Noise(size_t size, unsigned seed) {
  std::vector<Byte> v(size);
  UInt64 x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (Byte &byte : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<Byte>(x >> 24);
  }
  return v;
}

}  // namespace testhost
