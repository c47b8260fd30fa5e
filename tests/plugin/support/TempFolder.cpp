/*
 * Makes a folder for one test, points the process's temporary-folder variables at it and undoes
 * both on destruction. The folder is made before the constructor body reads or changes the
 * variables, so its parent is still the caller's temporary folder. The variables belong to the
 * whole process, so objects that overlap must go in reverse order of creation for the first values
 * to come back.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace testhost {
namespace {

namespace fs = std::filesystem;

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

#ifdef _WIN32
std::optional<std::wstring> Variable(const wchar_t *name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  // Zero means there is no value to keep; a count of 32768 or more is the size a longer value
  // would need.
  if (n == 0 || n >= 32768) return std::nullopt;
  return std::wstring(value, n);
}

void PutBack(const wchar_t *name, const std::optional<std::wstring> &value) {
  // A null value deletes the variable, so one that was not set before is unset again.
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}
#endif

}  // namespace

fs::path NewTempFolder(const std::string &prefix) {
  const fs::path parent = fs::temp_directory_path();
  const std::string stem = prefix + "-" + std::to_string(ProcessId()) + "-";
  // With prefix "phar" in process 4242 the first try is phar-4242-0, then phar-4242-1 if that
  // folder exists.
  for (unsigned n = 0;; ++n) {
    const fs::path candidate = parent / (stem + std::to_string(n));
    std::error_code ec;
    // False when the folder is there already: someone else's, or left by a crashed run.
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) throw fs::filesystem_error("cannot make a temporary folder", candidate, ec);
  }
}

TTempFolder::TTempFolder(const std::string &prefix) : Folder(NewTempFolder(prefix)) {
#ifdef _WIN32
  OldTmp = Variable(L"TMP");
  OldTemp = Variable(L"TEMP");
  SetEnvironmentVariableW(L"TMP", (Folder.wstring() + L"\\").c_str());
  SetEnvironmentVariableW(L"TEMP", (Folder.wstring() + L"\\").c_str());
#else
  // Copied before setenv, which may invalidate the pointer getenv gave.
  if (const char *old = std::getenv("TMPDIR")) OldTmpDir = old;
  setenv("TMPDIR", Folder.string().c_str(), 1);
#endif
}

void TTempFolder::PointAt(const fs::path &path) const {
#ifdef _WIN32
  SetEnvironmentVariableW(L"TMP", (path.wstring() + L"\\").c_str());
  SetEnvironmentVariableW(L"TEMP", (path.wstring() + L"\\").c_str());
#else
  setenv("TMPDIR", path.string().c_str(), 1);
#endif
}

TTempFolder::~TTempFolder() {
#ifdef _WIN32
  PutBack(L"TMP", OldTmp);
  PutBack(L"TEMP", OldTemp);
#else
  if (OldTmpDir)
    setenv("TMPDIR", OldTmpDir->c_str(), 1);
  else
    unsetenv("TMPDIR");
#endif
  // Takes the error of a failed removal, which would otherwise be thrown from the destructor and
  // end the process.
  std::error_code ignored;
  fs::remove_all(Folder, ignored);
}

size_t TempTraces(const fs::path &folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(folder)) ++n;
#ifndef _WIN32
  // The iteration's own descriptor is listed too, as are the standard streams, so a count has
  // meaning only against an earlier one.
  for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd")) ++n;
#endif
  return n;
}

}  // namespace testhost
