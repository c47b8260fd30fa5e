#include "utils/Pem.h"

#include <string>

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";

template <class Format>
struct TLabel {
  std::string_view Name;
  Format KeyFormat;
};

constexpr TLabel<platform::PublicKeyFormat> kLabels[] = {
    {"PUBLIC KEY", platform::PublicKeyFormat::SubjectPublicKeyInfo},
    {"RSA PUBLIC KEY", platform::PublicKeyFormat::RsaPublicKey},
};

constexpr TLabel<platform::PrivateKeyFormat> kPrivateLabels[] = {
    {"PRIVATE KEY", platform::PrivateKeyFormat::Pkcs8},
    {"ENCRYPTED PRIVATE KEY", platform::PrivateKeyFormat::EncryptedPkcs8},
    {"RSA PRIVATE KEY", platform::PrivateKeyFormat::RsaPkcs1},
    {"EC PRIVATE KEY", platform::PrivateKeyFormat::EcSec1},
};

template <class Format, size_t N>
const TLabel<Format> *FindLabel(std::string_view name, const TLabel<Format> (&labels)[N]) noexcept {
  for (const TLabel<Format> &label : labels)
    if (label.Name == name) return &label;
  return nullptr;
}

// The line that starts at `at`, without its LF; `at` moves to the start of the next line.
std::string_view NextLine(std::string_view text, size_t &at) noexcept {
  const size_t lf = text.find('\n', at);
  const size_t end = lf == std::string_view::npos ? text.size() : lf;
  const std::string_view line = text.substr(at, end - at);
  at = lf == std::string_view::npos ? text.size() : lf + 1;
  return line;
}

// OpenSSL looks at a BEGIN or END line without what trails it at or below the space
// character: the CR of a CR LF line end, spaces, tabs and other control characters.
std::string_view TrimEnd(std::string_view line) noexcept {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
  return line;
}

// The label of a BEGIN line, or none.
bool BeginLabel(std::string_view line, std::string_view &label) noexcept {
  if (!line.starts_with(kBeginPrefix) || line.size() < kBeginPrefix.size() + kDashes.size() ||
      !line.ends_with(kDashes))
    return false;
  label = line.substr(kBeginPrefix.size(), line.size() - kBeginPrefix.size() - kDashes.size());
  return true;
}

bool IsEndLineOf(std::string_view line, std::string_view label) noexcept {
  if (!line.starts_with(kEndPrefix)) return false;
  line.remove_prefix(kEndPrefix.size());
  return line.size() == label.size() + kDashes.size() && line.starts_with(label) &&
         line.substr(label.size()) == kDashes;
}

int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 with white space anywhere and at most two '=' of padding at the very end.
bool DecodeBase64(std::string_view text, std::vector<Byte> &out) {
  UInt32 bits = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padding != 0) return false;
    bits = (bits << 6) | static_cast<UInt32>(value);
    if (++count == 4) {
      out.push_back(static_cast<Byte>(bits >> 16));
      out.push_back(static_cast<Byte>(bits >> 8));
      out.push_back(static_cast<Byte>(bits));
      bits = 0;
      count = 0;
    }
  }
  // What is left over: 2 characters give one byte, 3 give two, and the padding fills the
  // group up to 4 when there is any.
  if (count == 1 || padding > 2 || (padding != 0 && count + padding != 4)) return false;
  if (count == 2) out.push_back(static_cast<Byte>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<Byte>(bits >> 10));
    out.push_back(static_cast<Byte>(bits >> 2));
  }
  return true;
}

// A block as OpenSSL's reader finds it: its label, and the lines between its BEGIN and END.
struct TBlock {
  std::string_view Label;
  std::string_view Content;
};

// The blocks of the text whose END line names their label, in their order.
std::vector<TBlock> Blocks(std::string_view text) {
  std::vector<TBlock> blocks;
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  size_t at = 0;
  while (at < text.size()) {
    std::string_view label;
    if (!BeginLabel(TrimEnd(NextLine(text, at)), label)) continue;
    // The block ends at the first END line, whatever it names; without one there is no
    // block from here on.
    const size_t contentStart = at;
    size_t contentEnd = std::string_view::npos;
    std::string_view endLine;
    while (at < text.size()) {
      const size_t lineStart = at;
      const std::string_view line = NextLine(text, at);
      if (line.starts_with(kEndPrefix)) {
        contentEnd = lineStart;
        endLine = TrimEnd(line);
        break;
      }
    }
    if (contentEnd == std::string_view::npos) break;
    if (IsEndLineOf(endLine, label))
      blocks.push_back({label, text.substr(contentStart, contentEnd - contentStart)});
  }
  return blocks;
}

// The block's base64 into `der`, with room for all of it at once: a buffer that grew would
// leave copies of a key behind. False, with `der` empty, for no base64 or no bytes.
bool DecodeContent(std::string_view content, std::vector<Byte> &der) {
  der.clear();
  der.reserve(content.size() / 4 * 3 + 3);
  if (DecodeBase64(content, der) && !der.empty()) return true;
  der.clear();
  return false;
}

}  // namespace

std::vector<TPemPublicKey> FindPemPublicKeys(std::string_view text) {
  std::vector<TPemPublicKey> keys;
  for (const TBlock &block : Blocks(text)) {
    const auto *label = FindLabel(block.Label, kLabels);
    if (label == nullptr) continue;
    TPemPublicKey key{{}, label->KeyFormat};
    if (DecodeContent(block.Content, key.Der)) keys.push_back(std::move(key));
  }
  return keys;
}

TPemPrivateKey DecodePemPrivateKey(std::string_view text, std::vector<Byte> &der,
                                   platform::PrivateKeyFormat &format) {
  der.clear();
  format = platform::PrivateKeyFormat::Pkcs8;
  // The first private-key block is the key.
  for (const TBlock &block : Blocks(text)) {
    const auto *label = FindLabel(block.Label, kPrivateLabels);
    if (label == nullptr) continue;
    if (block.Content.starts_with("Proc-Type:")) return TPemPrivateKey::kOldEncryption;
    if (!DecodeContent(block.Content, der)) return TPemPrivateKey::kNone;
    format = label->KeyFormat;
    return TPemPrivateKey::kPrivateKey;
  }
  return FindPemPublicKeys(text).empty() ? TPemPrivateKey::kNone : TPemPrivateKey::kPublicKey;
}
