// The handler's options: "a" (alias of a new archive), "h" (signature type), "p"
// (permission bits of every entry whose properties the host supplies) and the compression
// of new entries (PharCompression.h). A number is never read as octal; only a text of three
// octal digits is.
#include "phar/PharArchive.h"

#include "utils/Errors.h"
#include "utils/PropVariant.h"

namespace {
bool IsBlank(wchar_t c) { return static_cast<UInt32>(c) <= 0x20; }

std::wstring TrimBlanks(const std::wstring &text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

UInt32 SignatureTypeFromWord(const std::wstring &text) {
  static const struct {
    const wchar_t *Word;
    UInt32 Type;
  } kWords[] = {{L"md5", kPharSignatureMD5},
                 {L"sha1", kPharSignatureSHA1},
                 {L"sha256", kPharSignatureSHA256},
                 {L"sha512", kPharSignatureSHA512}};
  std::wstring word = AsciiLowerCase(TrimBlanks(text));
  for (const auto &w : kWords)
    if (word == w.Word) return w.Type;
  RaiseOleSysError(kE_INVALIDARG);
}

UInt32 PermissionsFromText(std::wstring text) {
  if (text.size() == 5) {
    if (text.front() != L'"' || text.back() != L'"') RaiseOleSysError(kE_INVALIDARG);
    text = text.substr(1, 3);
  }
  if (text.size() != 3) RaiseOleSysError(kE_INVALIDARG);
  UInt32 value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'7') RaiseOleSysError(kE_INVALIDARG);
    value = value * 8 + static_cast<UInt32>(c - L'0');
  }
  return value;
}

UInt32 NumberOption(const PROPVARIANT &value) {
  Int32 number = 0;
  CheckOk(PropVariantToInt32(value, number));
  return static_cast<UInt32>(number);
}

// PHP refuses to open an archive whose alias holds any of these.
bool IsAliasAcceptedByPhp(const std::string &alias) {
  return alias.find_first_of("/\\:;\r\n") == std::string::npos;
}
}  // namespace

void Tkav7zPharArchive::ResetOptions() {
  OptionAlias.clear();
  OptionSignatureType = 0;
  OptionPermissions = 0;
  Compression.Reset();
}

void Tkav7zPharArchive::RegisterOptionNames() {
  AddOptionName(L"a");
  AddOptionName(L"h");
  AddOptionName(L"p");
  AddOptionName(L"m");
  AddOptionName(L"0");
  AddOptionName(L"mt");
}

void Tkav7zPharArchive::SetOption(const std::wstring &name, const PROPVARIANT &value) {
  if (Compression.SetOption(name, value)) return;
  if (name == L"a") {
    if (IsOpen()) RaiseOleSysError(kE_INVALIDARG);
    std::wstring text;
    CheckOk(PropVariantToString(value, text));
    std::string alias = UnicodeToBytes(text);
    if (!IsAliasAcceptedByPhp(alias)) RaiseOleSysError(kE_INVALIDARG);
    OptionAlias = alias;
    return;
  }
  if (name == L"h") {
    if (value.vt == VT_BSTR) {
      OptionSignatureType = SignatureTypeFromWord(value.bstrVal ? value.bstrVal : L"");
      return;
    }
    OptionSignatureType = NumberOption(value);
    if (OptionSignatureType > kPharSignatureSHA512) RaiseOleSysError(kE_INVALIDARG);
    return;
  }
  if (name == L"p") {
    if (value.vt == VT_BSTR) {
      OptionPermissions = PermissionsFromText(value.bstrVal ? value.bstrVal : L"");
      return;
    }
    OptionPermissions = NumberOption(value);
    if (OptionPermissions & ~kPharPermissionMask) RaiseOleSysError(kE_INVALIDARG);
    return;
  }
  RaiseOleSysError(kE_INVALIDARG);
}
