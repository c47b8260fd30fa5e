// A temporary folder of a test's own, made the process's temporary folder while the object
// lives (TMP and TEMP on Windows, TMPDIR on POSIX) and then removed, with the variables put
// back as they were, so that the next test's temporary files land where the caller wants
// them. What the plug-in leaves in it can be counted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace testhost {

class TTempFolder {
 public:
  // The folder is NewTempFolder(prefix): the plain and the memcheck run of the plug-in tests
  // share one temporary folder at the same time.
  explicit TTempFolder(const std::string &prefix);
  ~TTempFolder();
  TTempFolder(const TTempFolder &) = delete;
  TTempFolder &operator=(const TTempFolder &) = delete;

  const std::filesystem::path &Path() const { return Folder; }
  // Makes `path` the process's temporary folder instead, until the object goes: a file or a
  // missing folder, where no temporary file can be made.
  void PointAt(const std::filesystem::path &path) const;

 private:
  std::filesystem::path Folder;
#ifdef _WIN32
  std::optional<std::wstring> OldTmp, OldTemp;
#else
  std::optional<std::string> OldTmpDir;
#endif
};

// A new, empty folder in the temporary folder, named with `prefix`, the process and a number
// no folder of that name had, so that runs at the same time never meet in it. Throws
// std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path NewTempFolder(const std::string &prefix);

// What there is of temporary files: the names in the folder, and on POSIX, where temporary
// files have no name, the files the process has open.
size_t TempTraces(const std::filesystem::path &folder);

}  // namespace testhost
