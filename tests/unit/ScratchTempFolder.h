// A folder of a test's own, made the process's temporary folder while the object lives (TMP
// on Windows, TMPDIR on POSIX) and removed after, the variable put back as it was; Traces
// counts the temporary files of this process in it. Missing() points the variable at a
// folder that does not exist, where no temporary file can be made.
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

class TScratchTempFolder {
 public:
  TScratchTempFolder() {
    Saved = Current();
    Folder = std::filesystem::temp_directory_path() /
             ("kav7z-scratch-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    Set(Folder);
  }
  ~TScratchTempFolder() {
    Set(Saved);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TScratchTempFolder(const TScratchTempFolder &) = delete;
  TScratchTempFolder &operator=(const TScratchTempFolder &) = delete;

  const std::filesystem::path &Path() const { return Folder; }
  void Missing() const { Set(Folder / "missing"); }
  void Present() const { Set(Folder); }

  // On Windows the names in the folder; on POSIX, where the files have no name, the
  // descriptors the process has open on files in it.
  size_t Traces() const {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(Folder)) {
      (void)entry;
      ++count;
    }
#ifndef _WIN32
    const std::string prefix = std::filesystem::canonical(Folder).string() + "/";
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target.string().rfind(prefix, 0) == 0) ++count;
    }
#endif
    return count;
  }

 private:
  static std::filesystem::path Current() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetEnvironmentVariableW(L"TMP", buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::filesystem::path(buffer) : std::filesystem::path();
#else
    const char *dir = std::getenv("TMPDIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
#endif
  }
  static void Set(const std::filesystem::path &dir) {
#ifdef _WIN32
    SetEnvironmentVariableW(L"TMP", dir.empty() ? nullptr : dir.wstring().c_str());
#else
    if (dir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", dir.c_str(), 1);
#endif
  }

  std::filesystem::path Saved;
  std::filesystem::path Folder;
};

}  // namespace kav_test
