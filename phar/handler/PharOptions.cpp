// The handler's options: "a" (alias of a new archive), "h" (signature type), "k" (the
// private key file that signs with an OpenSSL type), "pk" (the public key file that must
// have signed the archive being opened, for listing, testing and extracting too), "p"
// (permission bits of every entry whose properties the host supplies), "ts" (the Unix time
// of every new or replaced entry), "tsa" (that of every entry, kept ones too), the
// compression of new entries (PharCompression.h), and the time switches "tm", "tc" and "ta"
// where they ask for what a PHAR stores anyway. A number is never read as octal; only a
// text of three octal digits is. Every value of "p" names the bits it sets, 0 and "000"
// included; a "p" without a value names none and is refused.
#include "phar/format/SignatureKind.h"
#include "phar/handler/PharArchive.h"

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

// A type the table knows, or 0 (keep the old archive's type). Whether a key kind comes with
// its key is the writer's to check, as the options may come in any order.
bool IsSignatureTypeOption(UInt32 type) { return type == 0 || FindSignatureType(type) != nullptr; }

// The key file as the host names it: a text, or digits the host handed over as a number.
std::wstring KeyFileFromValue(const PROPVARIANT &value) {
  std::wstring text;
  if (value.vt == VT_UI4 || value.vt == VT_UI8)
    text = std::to_wstring(value.vt == VT_UI4 ? value.ulVal : value.uhVal.QuadPart);
  else if (value.vt == VT_BSTR && value.bstrVal != nullptr)
    text = value.bstrVal;
  if (text.empty()) RaiseOleSysError(kE_INVALIDARG);
  return text;
}

UInt32 SignatureTypeFromWord(const std::wstring &text) {
  std::wstring word = AsciiLowerCase(TrimBlanks(text));
  for (const TPharSignatureKind &kind : PharSignatureKinds())
    if (word == kind.OptionWord && IsSignatureTypeOption(kind.Code)) return kind.Code;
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

// A Unix time of the 32-bit field: a number, or decimal digits as text. 0 is no time.
UInt32 TimeOption(const PROPVARIANT &value) {
  if (value.vt == VT_UI4) return value.ulVal;
  if (value.vt == VT_UI8 && value.uhVal.QuadPart <= 0xFFFFFFFFu)
    return static_cast<UInt32>(value.uhVal.QuadPart);
  if (value.vt != VT_BSTR || value.bstrVal == nullptr) RaiseOleSysError(kE_INVALIDARG);
  const std::wstring text = TrimBlanks(value.bstrVal);
  if (text.empty() || text.size() > 10) RaiseOleSysError(kE_INVALIDARG);
  UInt64 time = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') RaiseOleSysError(kE_INVALIDARG);
    time = time * 10 + static_cast<UInt64>(c - L'0');
  }
  if (time > 0xFFFFFFFFu) RaiseOleSysError(kE_INVALIDARG);
  return static_cast<UInt32>(time);
}

// 7-Zip's forms of a switch: no value or "+" (on), "-" (off) as a boolean, "on" or "off".
bool SwitchValue(const PROPVARIANT &value) {
  if (value.vt == VT_EMPTY) return true;
  if (value.vt == VT_BOOL) return value.boolVal != 0;
  if (value.vt == VT_BSTR) {
    const std::wstring text = AsciiLowerCase(value.bstrVal ? value.bstrVal : L"");
    if (text == L"on") return true;
    if (text == L"off") return false;
  }
  RaiseOleSysError(kE_INVALIDARG);
}

// PHP refuses to open an archive whose alias holds any of these.
bool IsAliasAcceptedByPhp(const std::string &alias) {
  return alias.find_first_of("/\\:;\r\n") == std::string::npos;
}
}  // namespace

void Tkav7zPharArchive::ResetOptions() {
  OptionValues.Alias.clear();
  OptionValues.SignatureType = 0;
  OptionValues.KeyFile.clear();
  OptionValues.Permissions.reset();
  OptionValues.Times = TPharEntryTimes{};
  OptionValues.Compression.Reset();
}

void Tkav7zPharArchive::DoSetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                        UInt32 count) {
  OptionValues.PinnedKeyFile.clear();
  Tkav7zArchive::DoSetProperties(names, values, count);
}

void Tkav7zPharArchive::RegisterOptionNames() {
  AddOptionName(L"a");
  AddOptionName(L"h");
  AddOptionName(L"p");
  AddOptionName(L"k");
  AddOptionName(L"pk");
  AddOptionName(L"m");
  AddOptionName(L"0");
  AddOptionName(L"x");
  AddOptionName(L"mt");
  AddOptionName(L"ts");
  AddOptionName(L"tsa");
  AddOptionName(L"tm");
  AddOptionName(L"tc");
  AddOptionName(L"ta");
}

void Tkav7zPharArchive::SetOption(const std::wstring &name, const PROPVARIANT &value) {
  if (OptionValues.Compression.SetOption(name, value)) return;
  if (name == L"a") {
    if (IsOpen()) RaiseOleSysError(kE_INVALIDARG);
    std::wstring text;
    CheckOk(PropVariantToString(value, text));
    std::string alias = UnicodeToBytes(text);
    if (!IsAliasAcceptedByPhp(alias)) RaiseOleSysError(kE_INVALIDARG);
    OptionValues.Alias = alias;
    return;
  }
  // A PHAR keeps each entry's modification time and no other: asking for just that changes
  // nothing, asking for anything else is refused.
  if (name == L"tm" || name == L"tc" || name == L"ta") {
    if (SwitchValue(value) != (name == L"tm")) RaiseOleSysError(kE_INVALIDARG);
    return;
  }
  if (name == L"k") {
    OptionValues.KeyFile = KeyFileFromValue(value);
    return;
  }
  // Read when the archive opens, where a file that cannot be read is an error of the archive
  // with a text of its own rather than a bad option.
  if (name == L"pk") {
    OptionValues.PinnedKeyFile = KeyFileFromValue(value);
    return;
  }
  if (name == L"h") {
    if (value.vt == VT_BSTR) {
      OptionValues.SignatureType = SignatureTypeFromWord(value.bstrVal ? value.bstrVal : L"");
      return;
    }
    OptionValues.SignatureType = NumberOption(value);
    if (!IsSignatureTypeOption(OptionValues.SignatureType)) RaiseOleSysError(kE_INVALIDARG);
    return;
  }
  if (name == L"p") {
    if (value.vt == VT_EMPTY) RaiseOleSysError(kE_INVALIDARG);
    if (value.vt == VT_BSTR) {
      OptionValues.Permissions = PermissionsFromText(value.bstrVal ? value.bstrVal : L"");
      return;
    }
    const UInt32 bits = NumberOption(value);
    if (bits & ~kPharPermissionMask) RaiseOleSysError(kE_INVALIDARG);
    OptionValues.Permissions = bits;
    return;
  }
  if (name == L"ts" || name == L"tsa") {
    const UInt32 time = TimeOption(value);
    OptionValues.Times.NewEntries = time;
    if (name == L"tsa") OptionValues.Times.KeptEntries = time;
    return;
  }
  RaiseOleSysError(kE_INVALIDARG);
}
