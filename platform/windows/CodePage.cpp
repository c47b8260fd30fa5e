#include <climits>

#include "platform/Platform.h"

namespace platform {

namespace {

UINT SystemCodePage(UInt32 codePage) { return codePage == 0 ? CP_ACP : codePage; }

}  // namespace

bool MultiByteToWide(UInt32 codePage, const std::string &bytes, std::wstring &text) {
  text.clear();
  if (bytes.empty() || bytes.size() > INT_MAX) return false;
  const UINT cp = SystemCodePage(codePage);
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(cp, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(cp, 0, bytes.data(), size, text.data(), n) != n) {
    text.clear();
    return false;
  }
  return true;
}

bool WideToMultiByte(UInt32 codePage, const std::wstring &text, std::string &bytes) {
  bytes.clear();
  if (text.empty() || text.size() > INT_MAX) return false;
  const UINT cp = SystemCodePage(codePage);
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(cp, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  bytes.resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(cp, 0, text.data(), size, bytes.data(), n, nullptr, nullptr) != n) {
    bytes.clear();
    return false;
  }
  return true;
}

// Besides the code pages it has tables for, the system names its own by the numbers 0 to 3
// (ANSI, OEM, Macintosh, the thread's ANSI), which IsValidCodePage does not take.
bool HasCodePage(UInt32 codePage) noexcept {
  return codePage <= CP_THREAD_ACP || IsValidCodePage(codePage) != 0;
}

UInt32 AnsiCodePage() noexcept { return GetACP(); }

}  // namespace platform
