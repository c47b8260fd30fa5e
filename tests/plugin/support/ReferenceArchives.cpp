/*
 * Loads the reference archives and public keys into memory, from a folder named in the environment
 * or from a temporary one filled by a PHP script. The accessors share one result, built on first
 * use, which carries a reason when no archives were found. Separate probes report Wine, valgrind
 * and ThreadSanitizer.
 */
#include "ReferenceArchives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TempFolder.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

struct TReference {
  std::map<std::string, std::vector<Byte>> Archives;
  std::map<std::string, std::vector<Byte>> PublicKeys;
  // Stays empty when Archives has entries; each path that leaves Archives empty sets it.
  std::string Why;
};

std::vector<Byte> ReadFile(const fs::path &path) {
  // A file that cannot be opened yields an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReadFolder(const fs::path &dir, TReference &r) {
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and the check below then sets the reason.
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".phar")
      r.Archives[e.path().filename().string()] = ReadFile(e.path());
    else if (e.path().extension() == ".pubkey")
      r.PublicKeys[e.path().filename().string()] = ReadFile(e.path());
  if (r.Archives.empty()) r.Why = "no .phar files in " + dir.string();
}

TReference Make() {
  TReference r;
  // A named folder is final: if it holds no archives, php is not tried. An empty value counts as
  // unset.
  if (const char *given = std::getenv("KAV_REFERENCE_ARCHIVES"); given != nullptr && *given != '\0') {
    ReadFolder(given, r);
    return r;
  }
#ifdef _WIN32
  r.Why = "set KAV_REFERENCE_ARCHIVES to a folder made by tests/fixtures/make_fixtures.php";
#else
  // This source file's own path leads to the generator.
  const fs::path tests = fs::path(__FILE__).parent_path().parent_path().parent_path();
  const fs::path script = tests / "fixtures" / "make_fixtures.php";
  if (!fs::exists(script)) {
    r.Why = "no generator at " + script.string();
    return r;
  }
  fs::path dir;
  try {
    dir = NewTempFolder("kav-reference");
  } catch (const fs::filesystem_error &e) {
    r.Why = e.what();
    return r;
  }
  // PHP refuses to write phar files unless phar.readonly is off. The quotes keep paths with spaces
  // whole.
  const std::string command = "php -d phar.readonly=0 '" + script.string() + "' '" + dir.string() +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    r.Why = "php could not make the reference archives";
  } else {
    ReadFolder(dir, r);
  }
  std::error_code ec;
  // The files are already in memory, so the folder can go; a failed removal is ignored.
  fs::remove_all(dir, ec);
#endif
  return r;
}

const TReference &Reference() {
  // The static runs Make once, even with concurrent first calls, and keeps the returned references
  // valid between tests.
  static const TReference r = Make();
  return r;
}

}  // namespace

const std::map<std::string, std::vector<Byte>> &ReferenceArchives() { return Reference().Archives; }
const std::string &ReferenceArchivesWhy() { return Reference().Why; }
bool ReferenceArchivesRequired() {
  const char *required = std::getenv("KAV_REQUIRE_PHP");
  return required != nullptr && *required != '\0' && std::string(required) != "0";
}
const std::map<std::string, std::vector<Byte>> &ReferencePublicKeys() {
  return Reference().PublicKeys;
}

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function; the one in Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool UnderValgrind() {
#ifdef _WIN32
  return false;
#else
  const char *preload = std::getenv("LD_PRELOAD");
  // Valgrind puts its vgpreload libraries in LD_PRELOAD of the program it runs.
  return preload != nullptr && std::string(preload).find("vgpreload") != std::string::npos;
#endif
}

bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace testhost
