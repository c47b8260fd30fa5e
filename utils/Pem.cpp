#include "utils/Pem.h"

#include <string>

namespace {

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

enum class TBlock { kFound, kNone, kMalformed, kHeaders };

// The first block with one of the labels, decoded. kHeaders: a block whose body starts with
// header lines ("Proc-Type: ..."), as the old PEM encryption writes them.
template <class Format, size_t N>
TBlock DecodeBlock(std::string_view text, const TLabel<Format> (&labels)[N], std::vector<Byte> &der,
                   Format &format) {
  der.clear();
  // The first BEGIN line of a block with one of the labels counts.
  for (size_t at = text.find(kBeginPrefix); at != std::string_view::npos;
       at = text.find(kBeginPrefix, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    for (const TLabel<Format> &label : labels) {
      const std::string_view rest = text.substr(at + kBeginPrefix.size());
      if (rest.substr(0, label.Name.size()) != label.Name ||
          rest.substr(label.Name.size(), kDashes.size()) != kDashes)
        continue;
      size_t body = at + kBeginPrefix.size() + label.Name.size() + kDashes.size();
      if (text.substr(body, 2) == "\r\n")
        body += 2;
      else if (text.substr(body, 1) == "\n")
        body += 1;
      else
        return TBlock::kMalformed;
      const std::string end = std::string(kEndPrefix) + std::string(label.Name) + std::string(kDashes);
      const size_t endAt = text.find(end, body);
      if (endAt == std::string_view::npos || text[endAt - 1] != '\n') return TBlock::kMalformed;
      const std::string_view content = text.substr(body, endAt - body);
      if (content.substr(0, 10) == "Proc-Type:") return TBlock::kHeaders;
      // Room for all of it at once: a buffer that grew would leave copies of a key behind.
      der.reserve(content.size() / 4 * 3 + 3);
      if (!DecodeBase64(content, der) || der.empty()) {
        der.clear();
        return TBlock::kMalformed;
      }
      format = label.KeyFormat;
      return TBlock::kFound;
    }
  }
  return TBlock::kNone;
}

}  // namespace

bool DecodePemPublicKey(std::string_view text, std::vector<Byte> &der,
                        platform::PublicKeyFormat &format) {
  format = platform::PublicKeyFormat::SubjectPublicKeyInfo;
  if (DecodeBlock(text, kLabels, der, format) == TBlock::kFound) return true;
  der.clear();
  format = platform::PublicKeyFormat::SubjectPublicKeyInfo;
  return false;
}

TPemPrivateKey DecodePemPrivateKey(std::string_view text, std::vector<Byte> &der,
                                   platform::PrivateKeyFormat &format) {
  format = platform::PrivateKeyFormat::Pkcs8;
  switch (DecodeBlock(text, kPrivateLabels, der, format)) {
    case TBlock::kFound: return TPemPrivateKey::kPrivateKey;
    case TBlock::kHeaders: return TPemPrivateKey::kOldEncryption;
    case TBlock::kMalformed: return TPemPrivateKey::kNone;
    case TBlock::kNone: break;
  }
  platform::PublicKeyFormat publicFormat;
  std::vector<Byte> publicDer;
  if (DecodeBlock(text, kLabels, publicDer, publicFormat) == TBlock::kFound)
    return TPemPrivateKey::kPublicKey;
  return TPemPrivateKey::kNone;
}
