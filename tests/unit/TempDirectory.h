// Where the tests point the system's temporary directory (TMPDIR on POSIX, TMP on Windows),
// for the code that makes its scratch files there.
#pragma once

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kav_test {

inline void SetTempDirectory(const std::filesystem::path &dir) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"TMP", dir.empty() ? nullptr : dir.wstring().c_str());
#else
  if (dir.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", dir.c_str(), 1);
#endif
}

inline std::filesystem::path CurrentTempDirectory() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableW(L"TMP", buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::filesystem::path(buffer) : std::filesystem::path();
#else
  const char *dir = getenv("TMPDIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
#endif
}

}  // namespace kav_test
