// Code pages on POSIX. wchar_t is 32 bits here, but the host keeps UTF-16 in it: a character
// beyond U+FFFF comes and goes as a surrogate pair, one code unit per wchar_t. The default
// code page is UTF-8 with the host's own escapes for bytes that are not UTF-8 (below); the
// others go through the C library's iconv under the names it knows them by, on whole code
// points.
#include <iconv.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/Utf16.h"
#include "platform/Utf8Sequence.h"

namespace platform {

namespace {

constexpr UInt32 kUtf8CodePage = 65001;

bool IsUtf8(UInt32 codePage) { return codePage == 0 || codePage == kUtf8CodePage; }

bool IsScalarValue(UInt32 c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

constexpr wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(UInt32 c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(UInt32 c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The host's text as code points: a surrogate pair combines into one, a lone surrogate
// or a value beyond U+10FFFF becomes U+FFFD.
std::wstring CodePoints(const std::wstring &text) {
  std::wstring points;
  points.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    UInt32 c = static_cast<UInt32>(text[i]);
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<UInt32>(text[i + 1]))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<UInt32>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (!IsScalarValue(c)) {
      c = kReplacement;
    }
    points.push_back(static_cast<wchar_t>(c));
  }
  return points;
}

std::wstring HostUtf16(const std::wstring &points) {
  std::wstring text;
  text.reserve(points.size());
  for (wchar_t c : points) AppendUtf16(text, static_cast<UInt32>(c));
  return text;
}

// A file name on POSIX is bytes, and not every name is UTF-8. The host reads such a name from
// disk with each byte b of 0x80 and up that is not part of a UTF-8 sequence as the code unit
// U+EF00 + b, and the UTF-8 form of a code unit in that range as three such units, one per
// byte; it writes these units back as the bytes they stand for. Names pass through the same
// escapes here, so that any bytes come back as they were, and different bytes never read as
// the same name.
constexpr UInt32 kEscapeBase = 0xEF00;

bool IsEscape(UInt32 c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

void AppendEscapes(std::wstring &text, const std::string &bytes, size_t at, size_t count) {
  for (size_t k = 0; k < count; ++k)
    text.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<Byte>(bytes[at + k])));
}

void DecodeUtf8(const std::string &bytes, std::wstring &text) {
  const size_t n = bytes.size();
  text.reserve(n);
  size_t i = 0;
  while (i < n) {
    char32_t c = 0;
    const size_t length = Utf8SequenceAt(bytes, i, c);
    if (length == 0) {
      // Only the lead byte is taken: what follows may start a sequence of its own.
      AppendEscapes(text, bytes, i, 1);
      ++i;
      continue;
    }
    if (IsEscape(c))
      AppendEscapes(text, bytes, i, length);
    else
      AppendUtf16(text, c);
    i += length;
  }
}

void EncodeUtf8(const std::wstring &text, std::string &bytes) {
  bytes.reserve(text.size());
  for (wchar_t w : CodePoints(text)) {
    const UInt32 c = static_cast<UInt32>(w);
    if (IsEscape(c)) {
      bytes.push_back(static_cast<char>(c - kEscapeBase));
    } else if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

struct NamedCodePage {
  UInt32 CodePage;
  const char *Name;
};

// Windows numbers whose iconv name is not "CP<n>".
constexpr NamedCodePage kCodePageNames[] = {
    {20127, "ASCII"},       {20866, "KOI8-R"},    {21866, "KOI8-U"},      {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {10000, "MACINTOSH"}, {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},
    {51949, "EUC-KR"},      {54936, "GB18030"},
};

// The UTF-16 and UTF-32 code pages are not byte code pages; iconv would not know them by
// these numbers anyway, but they are refused by name so that no alias ever matches.
bool IsWideCodePage(UInt32 codePage) {
  return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001 ||
         codePage == 65000;
}

std::string IconvName(UInt32 codePage) {
  for (const NamedCodePage &entry : kCodePageNames)
    if (entry.CodePage == codePage) return entry.Name;
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

class Converter {
 public:
  Converter(const std::string &to, const std::string &from)
      : Handle(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (IsOpen()) iconv_close(Handle);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool IsOpen() const { return Handle != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input, growing the output as needed; false on any invalid or
  // unmappable input.
  bool Run(const char *input, size_t inputSize, size_t outputGuess, std::string &output) {
    output.assign(outputGuess + 16, '\0');
    char *in = const_cast<char *>(input);
    size_t inLeft = inputSize;
    size_t used = 0;
    bool flushing = false;
    for (;;) {
      char *out = output.data() + used;
      size_t outLeft = output.size() - used;
      const size_t result = flushing ? iconv(Handle, nullptr, nullptr, &out, &outLeft)
                                     : iconv(Handle, &in, &inLeft, &out, &outLeft);
      used = output.size() - outLeft;
      if (result != static_cast<size_t>(-1)) {
        if (flushing) break;
        flushing = true;
        continue;
      }
      if (errno != E2BIG) return false;
      output.resize(output.size() * 2);
    }
    output.resize(used);
    return true;
  }

 private:
  iconv_t Handle;
};

constexpr const char *kWideName = "WCHAR_T";

}  // namespace

bool MultiByteToWide(UInt32 codePage, const std::string &bytes, std::wstring &text) {
  text.clear();
  if (bytes.empty() || IsWideCodePage(codePage)) return false;
  bool ok;
  if (IsUtf8(codePage)) {
    DecodeUtf8(bytes, text);
    ok = true;
  } else {
    Converter converter(kWideName, IconvName(codePage));
    std::string raw;
    ok = converter.IsOpen() &&
         converter.Run(bytes.data(), bytes.size(), bytes.size() * sizeof(wchar_t), raw);
    if (ok)
      text = HostUtf16(
          std::wstring(reinterpret_cast<const wchar_t *>(raw.data()), raw.size() / sizeof(wchar_t)));
  }
  if (!ok || text.empty()) {
    text.clear();
    return false;
  }
  return true;
}

bool WideToMultiByte(UInt32 codePage, const std::wstring &text, std::string &bytes) {
  bytes.clear();
  if (text.empty() || IsWideCodePage(codePage)) return false;
  bool ok;
  if (IsUtf8(codePage)) {
    EncodeUtf8(text, bytes);
    ok = true;
  } else {
    Converter converter(IconvName(codePage), kWideName);
    const std::wstring points = CodePoints(text);
    ok = converter.IsOpen() && converter.Run(reinterpret_cast<const char *>(points.data()),
                                             points.size() * sizeof(wchar_t), points.size(), bytes);
  }
  if (!ok || bytes.empty()) {
    bytes.clear();
    return false;
  }
  return true;
}

bool HasCodePage(UInt32 codePage) noexcept {
  if (IsUtf8(codePage)) return true;
  if (IsWideCodePage(codePage)) return false;
  try {
    const std::string name = IconvName(codePage);
    Converter from(kWideName, name), to(name, kWideName);
    return from.IsOpen() && to.IsOpen();
  } catch (...) {
    return false;
  }
}

UInt32 AnsiCodePage() noexcept { return kUtf8CodePage; }

}  // namespace platform
