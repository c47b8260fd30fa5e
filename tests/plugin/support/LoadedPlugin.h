// The built plug-in, loaded once for the whole test program from beside the executable.
#pragma once

#include <algorithm>
#include <string>

#include "testhost/PluginLoader.h"

namespace testhost {

// Loads on first use; a test checks Loaded() and reports Error when it is false.
TPluginLoader &LoadedPlugin();

// The format's class identifier, {396FD0AF-92D5-47DB-B371-693C15FBC9CB}.
inline constexpr GUID kPharClassId{
    0x396FD0AF, 0x92D5, 0x47DB, {0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB}};

// A "/"-separated archive path as the host lists it: with "\\" on Windows.
inline std::wstring HostSeparators(std::wstring path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), L'/', L'\\');
#endif
  return path;
}

}  // namespace testhost
