#include "phar/write/PharCompression.h"

#include <algorithm>
#include <thread>

#include "archive/Archive.h"
#include "utils/Errors.h"

namespace {
UInt32 NumberValue(const PROPVARIANT &value) {
  if (value.vt == VT_UI4) return value.ulVal;
  if (value.vt == VT_UI8 && value.uhVal.QuadPart <= 0xFFFFFFFFu)
    return static_cast<UInt32>(value.uhVal.QuadPart);
  RaiseOleSysError(kE_INVALIDARG);
}

std::wstring TextValue(const PROPVARIANT &value) {
  if (value.vt != VT_BSTR) RaiseOleSysError(kE_INVALIDARG);
  return AsciiLowerCase(value.bstrVal ? value.bstrVal : L"");
}

TPharCompressionClass MethodFromName(const std::wstring &name) {
  for (int c = 0; c < kPharCompressionClassCount; ++c) {
    const wchar_t *word = PharCompressionKinds()[c].OptionWord;
    if (word != nullptr && name == word) return static_cast<TPharCompressionClass>(c);
  }
  RaiseOleSysError(kE_INVALIDARG);
}

// 7-Zip's forms of a thread count: a number, "on" or no value (every processor), "off" (one),
// or a switch's plus and minus as a boolean.
UInt32 ThreadsFromValue(const PROPVARIANT &value) {
  switch (value.vt) {
    case VT_EMPTY: return 0;
    case VT_BOOL: return value.boolVal ? 0 : 1;
    case VT_BSTR: {
      std::wstring text = TextValue(value);
      if (text == L"on") return 0;
      if (text == L"off") return 1;
      RaiseOleSysError(kE_INVALIDARG);
    }
    default: {
      // 0 is one thread, as the host's own formats take it.
      UInt32 n = NumberValue(value);
      if (n == 0) return 1;
      return std::min(n, TPharCompression::kMaxThreads);
    }
  }
}
}  // namespace

bool TPharCompression::SetOption(const std::wstring &name, const PROPVARIANT &value) {
  if (name == L"m" || name == L"0") {
    Method = MethodFromName(TextValue(value));
    MethodGiven = true;
    return true;
  }
  if (name == L"x") {
    // A level without a value is the highest, as in 7-Zip's own formats.
    UInt32 level = value.vt == VT_EMPTY ? kMaxLevel : NumberValue(value);
    if (level > kMaxLevel) RaiseOleSysError(kE_INVALIDARG);
    LevelValue = level;
    LevelGiven = true;
    return true;
  }
  if (name == L"mt") {
    Threads = ThreadsFromValue(value);
    return true;
  }
  return false;
}

TPharCompressionClass TPharCompression::Class() const noexcept {
  if (LevelGiven && LevelValue == 0) return kPharStore;
  if (MethodGiven) return Method;
  return LevelGiven ? kPharDeflate : kPharStore;
}

UInt64 TPharCompression::MethodId() const noexcept {
  return CompressionKind(Class()).MethodId;
}

UInt32 TPharCompression::ThreadCount() const noexcept {
  if (Threads != 0) return Threads;
  UInt32 processors = std::thread::hardware_concurrency();
  return std::clamp<UInt32>(processors, 1, kMaxThreads);
}
