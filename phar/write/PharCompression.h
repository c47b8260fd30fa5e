// How the writer stores new entries: the options "m" (or "0", the first method of a chain)
// with Deflate, BZip2 or Copy, "x" the level as for zip, "mt" the number of threads. Without
// any of them new entries are stored; a level from 1 up without a method means Deflate, and
// the level 0 stores whatever the method.
#pragma once

#include <string>

#include "interfaces/Host.h"
#include "phar/format/CompressionKind.h"

struct TPharCompression {
  static constexpr UInt32 kDefaultLevel = 5;
  static constexpr UInt32 kMaxLevel = 9;
  static constexpr UInt32 kMaxThreads = 64;

  // Back to storing new entries, on every processor.
  void Reset() noexcept { *this = TPharCompression(); }
  // Takes one option; false when the name is none of this struct's. A value it cannot take
  // raises E_INVALIDARG.
  bool SetOption(const std::wstring &name, const PROPVARIANT &value);

  // The class new entries are written in, and what the host's catalogue calls its coder.
  TPharCompressionClass Class() const noexcept;
  UInt64 MethodId() const noexcept;
  UInt32 Level() const noexcept { return LevelGiven ? LevelValue : kDefaultLevel; }
  // Threads that compress at once: the option, else the number of processors.
  UInt32 ThreadCount() const noexcept;

  TPharCompressionClass Method = kPharStore;
  bool MethodGiven = false;
  UInt32 LevelValue = kDefaultLevel;
  bool LevelGiven = false;
  UInt32 Threads = 0;  // 0: one per processor
};
