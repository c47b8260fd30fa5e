// Integer fields of the PHAR layout. Everything is little-endian except the API version,
// which PHP stores most significant byte first. The loads go byte by byte so that they
// neither depend on alignment nor on the host's byte order.
#pragma once

#include <string>

#include "interfaces/Host.h"

inline UInt16 GetUi16(const Byte *p) noexcept {
  return static_cast<UInt16>(p[0] | (p[1] << 8));
}

inline UInt32 GetUi32(const Byte *p) noexcept {
  return static_cast<UInt32>(p[0]) | (static_cast<UInt32>(p[1]) << 8) |
         (static_cast<UInt32>(p[2]) << 16) | (static_cast<UInt32>(p[3]) << 24);
}

inline UInt16 GetBe16(const Byte *p) noexcept {
  return static_cast<UInt16>((p[0] << 8) | p[1]);
}

inline void SetUi16(Byte *p, UInt16 v) noexcept {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
}

inline void SetUi32(Byte *p, UInt32 v) noexcept {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
  p[2] = static_cast<Byte>(v >> 16);
  p[3] = static_cast<Byte>(v >> 24);
}

inline void SetBe16(Byte *p, UInt16 v) noexcept {
  p[0] = static_cast<Byte>(v >> 8);
  p[1] = static_cast<Byte>(v);
}

// For building a manifest or a trailer in memory.
inline void AppendUi32(std::string &out, UInt32 v) {
  Byte b[4];
  SetUi32(b, v);
  out.append(reinterpret_cast<const char *>(b), 4);
}
