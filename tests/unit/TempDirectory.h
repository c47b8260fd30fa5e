// Where the tests point the system's temporary directory (TMPDIR on POSIX, TMP on Windows),
// for the code that makes its scratch files there.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// A private directory, made afresh under the system's temporary directory, where the
// temporary directory points while it lives, so that files left behind would show; at its end
// it is removed and the old setting is back.
class TScopedTempDirectory {
 public:
  explicit TScopedTempDirectory(const std::string &prefix)
      : Saved(CurrentTempDirectory()),
        Dir(std::filesystem::temp_directory_path() /
            (prefix + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    SetTempDirectory(Dir);
  }
  ~TScopedTempDirectory() {
    SetTempDirectory(Saved);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TScopedTempDirectory(const TScopedTempDirectory &) = delete;
  TScopedTempDirectory &operator=(const TScopedTempDirectory &) = delete;

  const std::filesystem::path &Path() const noexcept { return Dir; }

 private:
  std::filesystem::path Saved;
  std::filesystem::path Dir;
};

// The temporary files of this process in `dir`: on Windows the names in it; on POSIX, where
// the files have no name, the names and the descriptors the process has open on files in it.
inline size_t TempFileTraces(const std::filesystem::path &dir) {
  size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++count;
  }
#ifndef _WIN32
  const std::string prefix = std::filesystem::canonical(dir).string() + "/";
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) ++count;
  }
#endif
  return count;
}

}  // namespace kav_test
